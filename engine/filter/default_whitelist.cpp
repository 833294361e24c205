/*
 * Supplies one constant list of host names grouped by kind of service, opening with localhost and
 * the two loopback addresses as text. Entries are lower case without a trailing dot, the form that
 * NormalizedName produces, and new ones should keep to it.
 */
#include "engine/filter/default_whitelist.h"

namespace q72 {

const std::vector<std::string> DEFAULT_WHITELIST_DOMAINS = {
    "localhost", "127.0.0.1", "::1",
    // AI assistants
    "claude.ai", "anthropic.com", "api.anthropic.com", "openai.com", "chatgpt.com",
    "api.openai.com", "gemini.google.com", "perplexity.ai", "copilot.microsoft.com",
    "huggingface.co",
    // search
    "www.google.com", "duckduckgo.com", "www.bing.com", "search.brave.com", "startpage.com",
    "www.ecosia.org",
    // code hosting
    "github.com", "api.github.com", "raw.githubusercontent.com", "objects.githubusercontent.com",
    "codeload.github.com", "gitlab.com", "bitbucket.org", "codeberg.org", "mistral.ai",
    // package indexes
    "pypi.org", "files.pythonhosted.org", "registry.npmjs.org", "crates.io", "static.crates.io",
    "deb.debian.org", "security.debian.org", "archive.ubuntu.com", "security.ubuntu.com",
    "flathub.org", "dl.flathub.org", "rubygems.org", "repo.maven.apache.org", "proxy.golang.org",
    "packagist.org",
    // mail
    "gmail.com", "mail.google.com", "outlook.com", "outlook.office365.com", "proton.me",
    "protonmail.com", "mail.yahoo.com", "icloud.com", "mail.zoho.com", "tutanota.com",
    // remote desktop
    "anydesk.com", "teamviewer.com", "rustdesk.com", "remotedesktop.google.com",
    // tunnel account registration and the profiles' resolvers
    "api.cloudflareclient.com", "engage.cloudflareclient.com", "cloudflare-dns.com",
    "dns.quad9.net",
};

}  // namespace q72
