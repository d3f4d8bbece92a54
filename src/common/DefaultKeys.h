#pragma once

// Built-in defaults of the keys and shared constants that the plugin, its voice service client
// and the desktop program must agree on. Each one is a setting (the plugin's configuration file,
// the program's settings store); these are the values used while nothing else is configured.
// None of them may ever be logged.
namespace DefaultKeys
{
// The UI-link key: the first message of every UI-link connection must carry it.
inline constexpr const char *UiLinkKey = "xelt";

// The network server check, shared with the network's servers. The session hashes the
// 20-character constant with shift amounts taken from a seed: shift i = (seed mod modulus i)
// AND mask, for the four shifts in the order (right, left) of even characters, then (right,
// left) of odd characters. The client answer uses the client moduli and mask, the expected
// server answer the server ones; the client token is reduced below the token bound.
inline constexpr const char *ServerCheckConstant = "bOY00iBB9XkUYi73TQm5";
inline constexpr int ServerCheckClientModuli[4] = {23, 19, 29, 17};
inline constexpr int ServerCheckClientMask = 31;
inline constexpr int ServerCheckServerModuli[4] = {27, 13, 31, 11};
inline constexpr int ServerCheckServerMask = 31;
inline constexpr int ServerCheckTokenBound = 1000000000;

// The voice service's public signing key (Ed25519, 32 bytes as 64 hexadecimal characters),
// which must sign the service's key message. A deployment sets the key of its own service.
inline constexpr const char *VoiceServerKey =
    "26642575e4d912495f0de589d11ce536efc12aec82d956cc571d345eb50ffea0";
} // namespace DefaultKeys
