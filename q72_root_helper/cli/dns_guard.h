#pragma once
// The long-running `dns-guard` action: keeps the DNS redirect in place while
// the engine holds the guard's standard input open and the engine's resolver
// on 127.0.0.1:5354 is bound by the engine's user and answers.
//
// Line protocol (common/helper_protocol.h): one status line on stdout,
// GUARD_READY_LINE once the redirect is in place, or a GUARD_ERROR_PREFIX
// line and one of the GUARD_ exit codes when a precondition fails. After it,
// GUARD_RESTORED_LINE each time the guard has put back a redirect someone
// else removed, or a GUARD_ERROR_PREFIX line before it ends because it
// could not.
//
// End of input, SIGTERM, SIGINT or SIGHUP remove the redirect at once, even
// in the middle of a health check; the guard then ends once that check is
// over. A resolver that is gone removes it too: the kernel says nobody of
// ours holds the address, or the resolver answered neither probe, twice in a
// row, while the engine's loop did not beat. A resolver whose UDP socket is
// too busy to answer still counts as answering when its TCP listener
// answers; probes that other users' traffic kept from getting through prove
// nothing while the socket is ours and the engine's loop beats; and a health
// check that the machine kept from running on time counts neither way.

namespace q72::root_helper {

int dns_guard();

// Who holds 127.0.0.1:5354, in the kernel's own answer to one exact lookup.
enum class ShieldHolder {
  Ours,     // root, or $PKEXEC_UID (the engine's user)
  NotOurs,  // nobody (the kernel said so), or another user
  Unknown,  // the lookup failed or ran out of time: proves nothing
};
// The UDP socket.
ShieldHolder udp_shield_holder();
// The listening TCP socket.
ShieldHolder tcp_shield_holder();
// The resolver on 127.0.0.1:5354 answers the health query within 3 s with the
// query's message ID. Throws when no socket can be opened at all.
bool shield_answers();
// The same health query over TCP (length-prefixed) answered with its
// message ID within 3 s, connecting included. Throws when no socket can be
// opened at all.
bool shield_answers_over_tcp();

}  // namespace q72::root_helper
