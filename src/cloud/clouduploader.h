#pragma once

#include <QObject>
#include <QString>

class Collector;

// The upload of stored call records to the cloud platform.
class CloudUploader : public QObject {
    Q_OBJECT
public:
    explicit CloudUploader(Collector& collector);

    void Timer_TevrinCoudTimer();
    void ShowPlatformStatus();
    // Creates today's dated archive folders under the application folder.
    // Returns false (with *error) when a folder cannot be created;
    // ArchiveFolder is set in any case.
    bool CreateArchiveFolders(QString* error = nullptr);
    // The HTTP client's Connection request header.
    void setConnectionHeader(const QByteArray& value) { m_connectionHeader = value; }

    QString ArchiveFolder;
    QString UploadFileName;

private:
    Collector& m_collector;
    QByteArray m_connectionHeader;
};
