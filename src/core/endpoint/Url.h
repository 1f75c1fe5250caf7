#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowbell {

// An absolute URL kept exactly as it was written ("http://127.0.0.1:1234/v1"), the
// form stored in endpoint files and handed to harnesses. Parsing and the parts
// below go through libcurl's URL parser (loaded on first use, CurlLibrary), so what
// is accepted here is what the probe can request; without libcurl nothing parses.
struct Url {
    std::string absoluteString;

    // Any absolute URL with a scheme (http, https, file, ftp…); none for text
    // that does not parse, such as "127.0.0.1:1234/v1" or "http://".
    static std::optional<Url> parse(std::string_view text);

    // The scheme in lower case.
    std::string scheme() const;
    // The host as written (an IPv6 address keeps its brackets); none when the URL
    // has no host or an empty one.
    std::optional<std::string> host() const;
    // The port only when the URL names one explicitly.
    std::optional<int> port() const;
    // Whether the URL carries a user name or a password ("http://alice:token@host").
    bool hasCredentials() const;

    friend bool operator==(const Url&, const Url&) = default;
};

} // namespace marrowbell
