#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

// How the collector reaches the platform from a site network: through which
// proxy, and at which of its two addresses. Decisions only, no I/O: the
// uploader feeds them the settings, the environment and the time.
namespace PlatformReach {

// The platform.proxy setting ([Cloud] Proxy= of tevrin.ini).
struct ProxySetting {
    enum class Kind {
        None,     // straight to the platform
        System,   // the https_proxy, http_proxy and no_proxy variables of the environment
        Explicit, // http://[user:password@]host:port
    };
    Kind kind = Kind::None;
    QUrl url; // Explicit only

    // Reads a setting as written: empty or "none", "system", or an http URL
    // with a host and a port. nullopt with *why on anything else.
    static std::optional<ProxySetting> parse(const QString& text, QString* why = nullptr);
    // The setting as it is stored, the password included.
    QString text() const;
    // The setting as it is shown and logged: a password is masked.
    QString shown() const;
};

// The value of an environment variable by name; empty when it is not set.
using Environment = std::function<QString(const char* name)>;
// The process's own environment.
Environment processEnvironment();

// The proxy a post to `target` goes through by the environment, as curl
// reads it: for https "https_proxy" then "HTTPS_PROXY", for http "http_proxy"
// then "HTTP_PROXY", then "all_proxy" / "ALL_PROXY"; none when "no_proxy"
// (or "NO_PROXY") covers the target. A proxy written without a scheme is an
// http one; a proxy that is not an http URL with a host counts as none.
std::optional<QUrl> proxyFromEnvironment(const QUrl& target, const Environment& env);
// Whether a no_proxy list (names apart by commas or blanks) covers the host:
// "*" covers every host; a name covers itself and every name below it
// ("example.com" and ".example.com" both cover "a.example.com"); an address
// covers itself only; an entry with ":port" covers that port only.
bool noProxyCovers(const QString& noProxy, const QString& host, int port);
// The proxy of a post to `target` by the setting; nullopt: no proxy.
std::optional<QUrl> proxyFor(const ProxySetting& setting, const QUrl& target, const Environment& env);

// A URL as it is shown and logged: a password in it is masked
// ("http://user:********@host/..."), everything else as written.
QString maskedUrl(const QString& url);

// Which of the platform's addresses the next post goes to.
//
// Posts go to the primary address. Once the primary has failed for
// `failoverAfter` without answering, they go to the secondary address, and
// while they do, one post every `failoverAfter` tries the primary again; the
// first the primary answers, posts go back to it. Without a secondary
// address every post goes to the primary.
//
// An address "answers" when the platform replies for the batch (accepted or
// refused); a post without a usable reply is a failure of the address it
// went to. A batch keeps its name whichever address it goes to, so a post
// whose answer was lost and that is repeated at the other address is known to
// the platform as the same batch.
class AddressChoice {
public:
    enum class Address { Primary, Secondary };
    static constexpr std::chrono::seconds DefaultFailoverAfter{600};

    void setFailoverAfter(std::chrono::seconds after) { m_after = after; }
    std::chrono::seconds failoverAfter() const { return m_after; }

    // The address of the next post, at monotonic time `now`.
    Address next(bool haveSecondary, std::chrono::milliseconds now);
    // The outcome of a post that went to `address`.
    void answered(Address address, std::chrono::milliseconds now);
    void failed(Address address, std::chrono::milliseconds now);

    // Posts go to the secondary address.
    bool onSecondary() const { return m_onSecondary; }

private:
    std::chrono::seconds m_after = DefaultFailoverAfter;
    bool m_onSecondary = false;
    // When the primary first failed since it last answered.
    std::optional<std::chrono::milliseconds> m_primaryFailingSince;
    // While on the secondary: when the primary was last tried.
    std::chrono::milliseconds m_primaryTriedAt{0};
};

QString addressName(AddressChoice::Address address);

} // namespace PlatformReach
