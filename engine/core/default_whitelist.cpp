#include "engine/core/default_whitelist.h"

namespace q72 {

// Each entry also covers the names under it.
const std::vector<std::string> DEFAULT_WHITELIST_DOMAINS = {
    "localhost", "127.0.0.1", "::1",
    // AI assistants, with the assistant's telemetry and error-reporting hosts
    "claude.ai", "anthropic.com", "statsig.anthropic.com", "sentry.io", "openai.com", "chatgpt.com",
    "gemini.google.com", "perplexity.ai", "copilot.microsoft.com", "huggingface.co", "mistral.ai",
    // search, and the search provider's API, static-content, certificate and
    // software-update hosts
    "www.google.com", "googleapis.com", "gstatic.com", "pki.goog", "dl.google.com", "duckduckgo.com",
    "www.bing.com", "search.brave.com",
    // code hosting
    "github.com", "githubusercontent.com", "gitlab.com", "bitbucket.org", "codeberg.org",
    // package indexes
    "pypi.org", "files.pythonhosted.org", "registry.npmjs.org", "crates.io", "deb.debian.org",
    "security.debian.org", "archive.ubuntu.com", "security.ubuntu.com", "flathub.org", "rubygems.org",
    "repo1.maven.org", "proxy.golang.org", "packagist.org",
    // web mail and mail hosting, international and Turkish, and the mail
    // client's vendor
    "gmail.com", "mail.google.com", "outlook.com", "outlook.office365.com", "proton.me", "mail.yahoo.com",
    "icloud.com", "mail.zoho.com", "tutanota.com", "yandex.com.tr", "mynet.com", "ttmail.com", "thunderbird.net",
    // remote desktop
    "anydesk.com", "teamviewer.com", "rustdesk.com", "remotedesktop.google.com",
    // tunnel account registration and the profiles' resolvers
    "api.cloudflareclient.com", "engage.cloudflareclient.com", "cloudflare-dns.com", "dns.quad9.net",
};

}  // namespace q72
