#pragma once
// The long-running `dns-guard` action: keeps the DNS redirect in place while
// the engine holds the guard's standard input open and the engine's resolver
// on 127.0.0.1:5354 is bound by the engine's user and answers.
//
// Line protocol (common/helper_protocol.h): one status line on stdout,
// GUARD_READY_LINE once the redirect is in place, or a GUARD_ERROR_PREFIX
// line and one of the GUARD_ exit codes when a precondition fails.
// End of input, a resolver that stopped answering, SIGTERM, SIGINT or SIGHUP
// all remove the redirect before the guard exits. A resolver whose UDP
// socket is too busy to answer the health query still counts as answering
// when its TCP listener answers it, and a health check that the machine kept
// from running on time counts neither way.

namespace q72::root_helper {

int dns_guard();

// A UDP socket on 127.0.0.1:5354 owned by root or by $PKEXEC_UID.
bool shield_listening();
// The resolver on 127.0.0.1:5354 answers the health query within 3 s with the
// query's message ID. Throws when no socket can be opened at all.
bool shield_answers();
// A listening TCP socket on 127.0.0.1:5354 owned by root or by $PKEXEC_UID.
bool shield_tcp_listening();
// The same health query over TCP (length-prefixed) answered with its
// message ID within 3 s, connecting included. Throws when no socket can be
// opened at all.
bool shield_answers_over_tcp();

}  // namespace q72::root_helper
