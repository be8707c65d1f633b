/*
 * Sends one mail message over SMTP or SMTPS with libcurl, blocking the calling thread until the
 * server answers. send() checks its inputs, builds the URL and options on one easy handle, and
 * streams the message through readMessage while progress lets another thread's cancel flag end the
 * exchange. Every libcurl error code is mapped to one sentence naming the server, with the SMTP
 * reply code appended when it is 400 or above. initialise() runs first and only once per process.
 */
#include "platform/smtpsender.h"

#include <cstring>
#include <curl/curl.h>
#include <mutex>

namespace SmtpSender {

namespace {
// The read position within the message while libcurl pulls it; it lives on send()'s stack and must
// outlive curl_easy_perform.
struct Upload {
    const QByteArray* data;
    qsizetype offset = 0;
};

// Copies as much of the rest of the message as fits into libcurl's buffer and advances the offset;
// returning 0 tells libcurl the upload is done. For a 100-byte message and 64 bytes of room, the
// calls return 64, then 36, then 0.
size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const qsizetype room = qsizetype(size * count);
    const qsizetype left = up->data->size() - up->offset;
    const qsizetype n = left < room ? left : room;
    if (n > 0) {
        std::memcpy(buffer, up->data->constData() + up->offset, size_t(n));
        up->offset += n;
    }
    return size_t(n);
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; with no cancel flag it
// never aborts.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load() ? 1 : 0;
}

// The "host:port" form used in every error text, e.g. "mail:587".
QString where(const Server& s) {
    return QStringLiteral("%1:%2").arg(s.host).arg(s.port);
}
} // namespace

void initialise() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once makes concurrent first callers wait for a
    // single initialisation.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Outcome send(const Server& server, const QByteArray& sender, const QList<QByteArray>& recipients,
             const QByteArray& message, const std::atomic<bool>* cancel) {
    initialise();
    Outcome out;
    if (server.host.isEmpty()) {
        out.error = QStringLiteral("no mail server is set");
        return out;
    }
    if (recipients.isEmpty()) {
        out.error = QStringLiteral("no recipient is set");
        return out;
    }
    // A password goes over an open line only to a server on this machine.
    const bool loopback = server.host == QLatin1String("localhost") ||
                          server.host.startsWith(QLatin1String("127.")) ||
                          server.host == QLatin1String("::1");
    // Any login over a plain line is refused unless the host is one of the loopback names above.
    if (server.security == Security::None && !server.user.isEmpty() && !loopback) {
        out.error =
            QStringLiteral("a login to the mail server %1 needs Security=starttls or tls: the password "
                           "would cross the network in clear")
                .arg(where(server));
        return out;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.error = QStringLiteral("the mail library could not be started");
        return out;
    }
    // An IPv6 address goes in brackets in the URL.
    const QString host = server.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + server.host + QLatin1Char(']')
                             : server.host;
    const QByteArray url =
        QStringLiteral("%1://%2:%3")
            .arg(server.security == Security::Tls ? QStringLiteral("smtps") : QStringLiteral("smtp"))
            .arg(host)
            .arg(server.port)
            .toUtf8();
    // These byte arrays must stay alive until curl_easy_perform returns, since the handle is given
    // pointers into them.
    const QByteArray user = server.user.toUtf8();
    const QByteArray password = server.password.toUtf8();
    const QByteArray caFile = server.caFile.toLocal8Bit();
    const QByteArray from = '<' + sender + '>';
    curl_slist* rcpt = nullptr;
    for (const QByteArray& to : recipients)
        rcpt = curl_slist_append(rcpt, ('<' + to + '>').constData());
    // libcurl writes a detailed message here on failure; zeroed so that an empty buffer means no
    // detail was written.
    char errorText[CURL_ERROR_SIZE] = {0};
    Upload upload{&message};

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // NOSIGNAL keeps libcurl from using signals for timeouts, which is needed when send runs on a
    // worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // "*" bypasses any proxy configured in the environment for every host.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(server.connectTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(server.totalTimeoutSeconds));
    switch (server.security) {
    case Security::None:
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        break;
    case Security::StartTls:
        // STARTTLS or nothing: the password never goes over a plain line.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        break;
    case Security::Tls:
        // Nothing to set: the smtps scheme already encrypts the whole connection.
        break;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name, not merely to exist.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // The declared size lets libcurl know how many bytes readMessage will deliver.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    // The cast only satisfies the void* parameter; progress only reads the flag.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    // Without this libcurl never calls the progress function, so cancel would be ignored.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(curl);
    long reply = 0;
    // Read before cleanup, since the handle is freed next; it stays 0 when no server reply
    // arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);

    if (rc == CURLE_OK) {
        out.sent = true;
        return out;
    }
    // Prefer the detailed buffer text and fall back to libcurl's generic text for the code.
    QString detail = QString::fromUtf8(errorText).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        out.error = QStringLiteral("the mail server's name %1 is not known (%2)").arg(server.host, detail);
        break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        out.error = QStringLiteral("the mail server %1 cannot be reached (%2)").arg(where(server), detail);
        break;
    case CURLE_LOGIN_DENIED:
        out.error = QStringLiteral("the mail server %1 refused the user name or password (%2)")
                        .arg(where(server), detail);
        break;
    case CURLE_USE_SSL_FAILED:
        out.error = QStringLiteral("the mail server %1 offers no STARTTLS (%2)").arg(where(server), detail);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        out.error = QStringLiteral("the mail server %1 failed the TLS check (%2)").arg(where(server), detail);
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        out.error = QStringLiteral("sending was stopped");
        break;
    default:
        out.error =
            QStringLiteral("the mail server %1 did not take the mail (%2)").arg(where(server), detail);
        break;
    }
    // Only error replies are appended, e.g. a 535 gives ", reply 535".
    if (reply >= 400)
        out.error += QStringLiteral(", reply %1").arg(reply);
    return out;
}

} // namespace SmtpSender
