#pragma once

#include <QtGlobal>

// Built-in values of the web-API settings, used while the settings store holds none of its own.
// The client identifier and secret identify this application to the network's OAuth2 server;
// like every token and password, they are never logged.
namespace WebApiDefaults
{
// The web API's host (with ":port" when not 443); every request goes there over HTTPS.
inline constexpr const char *Host = "api.xelt.network";
// The network's service-status page, named in the texts that tell the user to check the APIs.
inline constexpr const char *StatusHost = "status.xelt.network";
inline constexpr const char *ClientIdentifier = "5e1b7c42-9d3a-4f86-a21e-7c95d0b3e8a4";
inline constexpr const char *ClientSecret = "Kq2TnR8wLx5ZpB3vHd7MsJ4cFg9YtN6e";

inline constexpr const char *TokenPath = "/v2/oauth/token";
inline constexpr const char *Scope = "profile";
inline constexpr const char *UserAgent = "XELT Corvanta";

// Every request ends after this long without progress (milliseconds), and a reply may be this
// large at most (bytes); either ends the request with the usual invalid-reply error.
inline constexpr int TransferTimeoutMs = 30000;
inline constexpr qint64 MaximumReplySize = 16 * 1024 * 1024;
} // namespace WebApiDefaults
