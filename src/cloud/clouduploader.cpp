#include "cloud/clouduploader.h"

#include "app/clock.h"
#include "app/collector.h"
#include "app/formats.h"
#include "app/logging.h"
#include "app/operatormessages.h"
#include "app/statusview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QVariant>

namespace {

const QString kForm = QStringLiteral("frmMain");

// Stage numbers of the upload machine.
enum Stage : int {
    CheckDeviceId = 0,
    CheckCount = 1,
    CreateFile = 2,
    HttpPost = 4,
    PostRetry = 5,
    CleanTable = 6,
    CleanCsv = 8,
    FileFailed = 12,
};

QString stageText(int stage) {
    switch (stage) {
    case CheckDeviceId:
        return QStringLiteral("Checking Device ID");
    case CheckCount:
        return QStringLiteral("Checking Deployment Count");
    case CreateFile:
        return QStringLiteral("Create Upload File");
    case HttpPost:
        return QStringLiteral("Do HTTP Post Action");
    case PostRetry:
        return QStringLiteral("Wait Area HTTP Post Timeout");
    case CleanTable:
        return QStringLiteral("Clean Up Cloud Table");
    case CleanCsv:
        return QStringLiteral("Clean Up Cloud CSV File");
    default:
        return {};
    }
}

// Record text as stored: Latin-1 text (one character per byte received), or
// the raw bytes when a row was stored as a blob.
QByteArray storedBytes(const QVariant& v) {
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toLatin1();
}

// The SQL of the batch: pending rows in capture order.
const QString kPending = QStringLiteral("IFNULL(Record_Progress, 0) = 0");

// A SQL step that throws with the driver's message when it fails.
void exec(QSqlQuery& q, const char* what) {
    if (!q.exec())
        throw std::runtime_error(std::string(what) + ": " + q.lastError().text().toStdString());
}

// Basic scheme with empty credentials: the encoding of a lone colon.
const QByteArray kEmptyBasicAuth = QByteArrayLiteral("Basic ") + QByteArrayLiteral(":").toBase64();

} // namespace

CloudUploader::CloudUploader(Collector& collector) : m_collector(collector) {
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &CloudUploader::sendPost);
    m_nam.setProxy(QNetworkProxy::NoProxy);
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // No cookie is kept between posts.
    m_nam.setCookieJar(nullptr);
}

CloudUploader::~CloudUploader() {
    m_pauseTimer.stop();
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        delete m_reply;
    }
}

// ---------------------------------------------------------------------------
// Stage machine

void CloudUploader::Timer_TevrinCoudTimer() {
    if (CloudBusy)
        return;
    StatusView& view = m_collector.view();
    view.setLabel(QStringLiteral("lblLabel_CloudStage"), QString::number(CloudStage));
    const QString text = stageText(CloudStage);
    if (!text.isEmpty())
        view.setLabel(QStringLiteral("lblLabel_StageText"), text);
    view.setLabel(QStringLiteral("lblLabel_PostAttempt"), QString::number(PostAttempts));

    switch (CloudStage) {
    case CheckDeviceId:
        if (!m_collector.Cloud.Cloud_DeviceID.isEmpty())
            CloudStage = CheckCount;
        break;
    case CheckCount: {
        CloudBusy = true;
        const int pending = CountPendingRecords();
        if (pending >= effectiveInterval())
            CloudStage = CreateFile;
        CloudBusy = false;
        break;
    }
    case CreateFile:
        CloudBusy = true;
        CloudStage = CreateUploadFile() ? HttpPost : FileFailed;
        CloudBusy = false;
        break;
    case HttpPost:
        // Stays busy until the exchange has finished (finishPost).
        CloudBusy = true;
        PostUploadFile();
        break;
    case PostRetry:
        CloudBusy = true;
        ++PostAttempts;
        CloudStage = HttpPost;
        CloudBusy = false;
        break;
    case CleanTable:
        CloudBusy = true;
        PostAttempts = 0;
        if (CleanUpCloudTable())
            CloudStage = CleanCsv;
        CloudBusy = false;
        break;
    case CleanCsv:
        CloudBusy = true;
        if (CleanUpCloudCsvFile())
            CloudStage = CheckDeviceId;
        CloudBusy = false;
        break;
    default:
        break;
    }
}

int CloudUploader::effectiveInterval() const {
    return std::max(1, m_collector.Cloud.Post_Interval);
}

int CloudUploader::CountPendingRecords() {
    QSqlQuery q(m_collector.db().handle());
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE ") + kPending);
    if (!q.exec() || !q.next()) {
        // The machine stays in stage 1 and counts again on the next tick.
        ReportError(kForm, q.lastError().text(), QStringLiteral("CountPendingRecords"));
        return -1;
    }
    const int count = q.value(0).toInt();
    if (count > 0) {
        m_collector.view().setLabel(QStringLiteral("lblLabel_CloudUp"), QString::number(count));
        m_collector.view().setLabel(QStringLiteral("lblLabel_Interval"),
                                    QString::number(effectiveInterval()));
    }
    return count;
}

bool CloudUploader::CleanUpCloudTable() {
    QSqlDatabase h = m_collector.db().handle();
    if (!h.transaction())
        return false;
    QSqlQuery q(h);
    q.prepare(QStringLiteral("DELETE FROM \"CloudData_Table\" WHERE Upload_Phase1 = 1"));
    if (!q.exec()) {
        qCWarning(lcCloud) << "deleting the posted batch failed:" << q.lastError().text();
        q = QSqlQuery();
        h.rollback();
        return false;
    }
    const int deleted = q.numRowsAffected();
    if (!h.commit()) {
        h.rollback();
        return false;
    }
    qCInfo(lcCloud) << "batch of" << deleted << "rows deleted after its post";
    return true;
}

bool CloudUploader::CleanUpCloudCsvFile() {
    const QString path = workingFilePath();
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

QString CloudUploader::workingFilePath() const {
    return m_collector.appFolder() + QString::fromLatin1(WorkingFileName);
}

// ---------------------------------------------------------------------------
// Upload file

QByteArray CloudUploader::TrimRecord(const QByteArray& raw) {
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    return raw.mid(begin, end - begin);
}

bool CloudUploader::CreateUploadFile() {
    QByteArray content;
    int rows = 0;
    QSqlDatabase h = m_collector.db().handle();
    try {
        if (!h.transaction())
            throw std::runtime_error("cannot begin a transaction: " + h.lastError().text().toStdString());
        try {
            QSqlQuery q(h);
            // Marks left by a batch that was interrupted (the program stopped
            // before its rows were deleted) are cleared first: the batch is
            // exactly the rows marked now, and only those are deleted later.
            q.prepare(
                QStringLiteral("UPDATE CloudData_Table SET Upload_Phase1 = 0 WHERE Upload_Phase1 <> 0"));
            exec(q, "clearing old marks");
            q.prepare(QStringLiteral(
                          "UPDATE CloudData_Table SET Upload_Phase1 = 1 WHERE rowid IN (SELECT rowid FROM "
                          "CloudData_Table WHERE ") +
                      kPending + QStringLiteral(" ORDER BY Record_DateTime, rowid LIMIT ?)"));
            q.addBindValue(effectiveInterval());
            exec(q, "marking the batch");
            q.prepare(QStringLiteral("SELECT Record_RawData FROM CloudData_Table WHERE Upload_Phase1 = 1 "
                                     "ORDER BY Record_DateTime, rowid"));
            q.setForwardOnly(true);
            exec(q, "reading the batch");
            while (q.next()) {
                content += TrimRecord(storedBytes(q.value(0)));
                content += "\r\n";
                ++rows;
            }
            q = QSqlQuery();
            if (!h.commit())
                throw std::runtime_error("commit: " + h.lastError().text().toStdString());
        } catch (...) {
            h.rollback();
            throw;
        }

        // A batch always starts a fresh working file: a file left by an
        // interrupted batch holds rows that are pending again and in this batch.
        QSaveFile file(workingFilePath());
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create " + file.fileName().toStdString() + ": " +
                                     file.errorString().toStdString());
        if (file.write(content) != content.size() || !file.commit())
            throw std::runtime_error("cannot write " + file.fileName().toStdString() + ": " +
                                     file.errorString().toStdString());
    } catch (const std::exception& e) {
        ReportError(kForm, QString::fromLocal8Bit(e.what()), QStringLiteral("CreateUploadFile"));
        return false;
    }
    qCInfo(lcCloud) << "upload file written with" << rows << "records";
    return true;
}

// ---------------------------------------------------------------------------
// Upload name

bool CloudUploader::IsSafeDeviceId(const QString& id, QString* why) {
    auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (id.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("The Device ID must not contain \"..\"."));
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return refuse(QStringLiteral("The Device ID must not contain control characters."));
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            return refuse(QStringLiteral("The Device ID is part of the upload file name and must not contain "
                                         "any of the characters < > : \" / \\ | ? *"));
    }
    return true;
}

QString CloudUploader::MakeUploadName(const QString& deviceId, const QDate& date) {
    QString digits;
    for (int i = 0; i < 4; ++i)
        digits += QChar(u'0' + QRandomGenerator::global()->bounded(1, 9));
    return QStringLiteral("Tevrin_") + deviceId + QStringLiteral("_") +
           date.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_") + digits + QStringLiteral(".csv");
}

// Gives the working file its upload name. The name is drawn again while a
// file of that name lies in the application folder or the archive folder, so
// that a posted file never replaces another one.
bool CloudUploader::nameUploadFile(QString* error) {
    const QString id = m_collector.Cloud.Cloud_DeviceID;
    QString why;
    if (!IsSafeDeviceId(id, &why)) {
        *error = why + QStringLiteral(" Change it in Platform Setup.");
        return false;
    }
    const QString folder = QDir::cleanPath(m_collector.appFolder());
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString name = MakeUploadName(id, m_collector.clock().today());
        const QString path = m_collector.appFolder() + name;
        // The name must stay a plain file name inside the application folder.
        if (QFileInfo(path).absolutePath() != folder || QFileInfo(name).fileName() != name) {
            *error =
                QStringLiteral("The Device ID cannot be part of a file name. Change it in Platform Setup.");
            return false;
        }
        if (QFileInfo::exists(path) || (!ArchiveFolder.isEmpty() && QFileInfo::exists(ArchiveFolder + name)))
            continue;
        if (!QFile::rename(workingFilePath(), path)) {
            *error = QStringLiteral("Cannot rename %1 to %2").arg(QString::fromLatin1(WorkingFileName), name);
            return false;
        }
        UploadFileName = name;
        return true;
    }
    *error = QStringLiteral("No free upload file name for today is left in %1").arg(m_collector.appFolder());
    return false;
}

// ---------------------------------------------------------------------------
// HTTP post

QString CloudUploader::testServerUrl() const {
    QSettings settings(m_collector.settingsFile(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Cloud/TestServerUrl"), QString::fromLatin1(DefaultTestServerUrl))
        .toString();
}

QString CloudUploader::postUrl() const {
    return m_collector.TestServerChosen ? testServerUrl() : m_collector.Cloud.Cloud_Path;
}

QByteArray CloudUploader::MultipartBody(const QByteArray& boundary, const QString& fileName,
                                        const QByteArray& data) {
    QByteArray body;
    body.reserve(data.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"File1\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "Content-Transfer-Encoding: binary\r\n";
    body += "\r\n";
    body += data;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

void CloudUploader::PostUploadFile() {
    m_postRunning = true;
    if (QFileInfo::exists(workingFilePath())) {
        QString error;
        if (!nameUploadFile(&error)) {
            finishPost(PostOutcome::Failed, error);
            return;
        }
        qCInfo(lcCloud).noquote() << "upload file named" << UploadFileName;
        // The pause runs on the event loop; CloudBusy keeps the ticks out.
        m_pauseTimer.start(m_postPause);
        return;
    }
    if (UploadFileName.isEmpty() || !QFileInfo::exists(m_collector.appFolder() + UploadFileName)) {
        finishPost(PostOutcome::NoFile, {});
        return;
    }
    sendPost();
}

void CloudUploader::sendPost() {
    const QString path = m_collector.appFolder() + UploadFileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            finishPost(PostOutcome::NoFile, {});
            return;
        }
        finishPost(PostOutcome::Failed,
                   QStringLiteral("Cannot read %1: %2").arg(UploadFileName, file.errorString()));
        return;
    }
    const QByteArray data = file.readAll();
    file.close();

    const QUrl url(postUrl());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        finishPost(PostOutcome::Failed,
                   QStringLiteral("The post URL \"%1\" is not an http or https address").arg(url.toString()));
        return;
    }

    QByteArray boundary;
    do {
        boundary = QByteArrayLiteral("------------") +
                   QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    } while (data.contains(boundary));

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Accept", "text/xml");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    if (!m_connectionHeader.isEmpty())
        request.setRawHeader("Connection", m_connectionHeader);
    request.setRawHeader("Authorization", kEmptyBasicAuth);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(m_transferTimeout.count()));

    if (scheme == QLatin1String("https")) {
        if (!QSslSocket::supportsSsl()) {
            finishPost(PostOutcome::Failed, QStringLiteral("TLS is not available on this machine"));
            return;
        }
        // The platform's certificate is checked against the system's trust
        // store; tevrin.ini may add the CA of a private platform.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        QSettings settings(m_collector.settingsFile(), QSettings::IniFormat);
        QString caFile = settings.value(QStringLiteral("Cloud/CaFile")).toString();
        if (!caFile.isEmpty()) {
            if (QFileInfo(caFile).isRelative())
                caFile = m_collector.appFolder() + caFile;
            const QList<QSslCertificate> cas = QSslCertificate::fromPath(caFile, QSsl::Pem);
            if (cas.isEmpty()) {
                finishPost(PostOutcome::Failed,
                           QStringLiteral("No certificate could be read from the CA file %1").arg(caFile));
                return;
            }
            tls.addCaCertificates(cas);
        }
        request.setSslConfiguration(tls);
    }

    const QByteArray body = MultipartBody(boundary, UploadFileName, data);
    qCInfo(lcCloud).noquote() << "posting" << UploadFileName << "(" << data.size() << "bytes ) to"
                              << url.toDisplayString(QUrl::RemoveUserInfo);
    // Every post starts a connection of its own: a connection kept from an
    // earlier post would keep the trust settings it was made with.
    m_nam.clearConnectionCache();
    m_reply = m_nam.post(request, body);
    connect(m_reply, &QNetworkReply::finished, this, &CloudUploader::onReplyFinished);
}

void CloudUploader::onReplyFinished() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    if (status >= 200 && status < 300 && reply->error() == QNetworkReply::NoError) {
        const QByteArray contentType =
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
        const QString text =
            contentType.contains("charset=utf-8") ? QString::fromUtf8(body) : QString::fromLatin1(body);
        m_collector.view().setLabel(QStringLiteral("lblLabel_LastUpload"),
                                    Formats::dayFirst(m_collector.clock().now()));
        finishPost(PostOutcome::Completed, text);
        return;
    }

    QString failure;
    if (status != 0)
        failure = QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(reason).trimmed();
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        failure = QStringLiteral("No answer from %1 within %2 s")
                      .arg(reply->url().toDisplayString(QUrl::RemoveUserInfo))
                      .arg(m_transferTimeout.count() / 1000.0);
    else
        failure = reply->errorString();
    finishPost(PostOutcome::Failed, failure);
}

void CloudUploader::finishPost(PostOutcome outcome, const QString& text) {
    m_postRunning = false;
    switch (outcome) {
    case PostOutcome::Completed:
        qCInfo(lcCloud).noquote() << "post of" << UploadFileName << "completed";
        StorePostResult(text);
        CloudStage = CleanTable;
        break;
    case PostOutcome::Failed:
        qCWarning(lcCloud).noquote() << "post of" << UploadFileName << "failed:" << text;
        m_collector.messages().error(QString::fromLatin1(PostErrorPrefix) + text);
        CloudStage = PostRetry;
        break;
    case PostOutcome::NoFile:
        // Neither the working file nor the upload file is there: the rows of
        // the batch are still in the table, so the batch is built again.
        qCWarning(lcCloud) << "no upload file to post; building the batch again";
        CloudStage = CheckDeviceId;
        break;
    }
    CloudBusy = false;
    emit postFinished(outcome == PostOutcome::Completed, text);
}

// ---------------------------------------------------------------------------
// Reply

QString CloudUploader::TagValue(const QString& reply, const QString& tag) {
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    const qsizetype start = reply.indexOf(open);
    const qsizetype end = reply.indexOf(close);
    if (start < 0 || end < 0 || end < start + open.size())
        return {};
    return reply.mid(start + open.size(), end - start - open.size());
}

void CloudUploader::StorePostResult(const QString& reply) {
    const QDateTime now = m_collector.clock().now();
    {
        QSqlQuery q(m_collector.db().handle());
        q.prepare(QStringLiteral(
            "INSERT INTO PostResults_Table (PostResult, ErrorMessage, FileSuccess, FileNamePass, "
            "RowsProcessed, FileSizeMsg, PostDateTime, PostDateTimeStr) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        q.addBindValue(reply);
        q.addBindValue(TagValue(reply, QStringLiteral("ErrorMessage")));
        q.addBindValue(TagValue(reply, QStringLiteral("FileSuccess")));
        q.addBindValue(TagValue(reply, QStringLiteral("Name")));
        q.addBindValue(TagValue(reply, QStringLiteral("RowsProcessed")));
        q.addBindValue(TagValue(reply, QStringLiteral("Size")));
        q.addBindValue(Database::toStored(now));
        q.addBindValue(Formats::weekdayFirst(now));
        if (!q.exec())
            qCWarning(lcCloud) << "post result not stored:" << q.lastError().text();
    }
    m_collector.view().appendPostInfo(reply);
    m_collector.WriteAudit(100, reply);

    const QString source = m_collector.appFolder() + UploadFileName;
    if (!UploadFileName.isEmpty() && QFileInfo::exists(source)) {
        QString error;
        if (ArchiveFolder.isEmpty())
            CreateArchiveFolders(&error);
        const QString target = ArchiveFolder + UploadFileName;
        if (ArchiveFolder.isEmpty() || !error.isEmpty() || !QFile::rename(source, target)) {
            qCWarning(lcCloud).noquote() << "cannot move" << source << "to" << target << error;
            m_collector.messages().information(QStringLiteral("Cant move upload file to folder store"));
        }
    }
}

// ---------------------------------------------------------------------------
// Status and archive folders

void CloudUploader::ShowPlatformStatus() {
    m_collector.view().setPanel(Panel::DeviceId,
                                QStringLiteral("DeviceID: ") + m_collector.Cloud.Cloud_DeviceID);
    m_collector.view().setPanel(Panel::PlatformState, m_collector.Cloud.Tevrin_Cloud
                                                          ? QStringLiteral("Enabled")
                                                          : QStringLiteral("Disabled"));
}

bool CloudUploader::CreateArchiveFolders(QString* error) {
    const QDate today = m_collector.clock().today();
    const QString sep = QStringLiteral("/");
    const QString root = m_collector.appFolder() + QStringLiteral("TevrinParse");
    const QString year = root + sep + today.toString(QStringLiteral("yyyy"));
    const QString month = year + sep + today.toString(QStringLiteral("MM"));
    const QString day = month + sep + today.toString(QStringLiteral("dd"));
    ArchiveFolder = day + sep;
    for (const QString& folder : {root, year, month, day}) {
        if (QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkdir(folder)) {
            if (error)
                *error =
                    QStringLiteral("Unable to create directory %1").arg(QDir::toNativeSeparators(folder));
            return false;
        }
    }
    return true;
}
