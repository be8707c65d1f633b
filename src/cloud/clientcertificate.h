#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The certificate the collector presents when the platform asks for one
// (mutual TLS): [Cloud] ClientCert= and ClientKey= (PEM files) and
// ClientKeyPassword= of tevrin.ini. The password is a secret: it is never
// part of a text this class gives out.
struct ClientCertificate {
    QSslCertificate certificate;
    QSslKey key;

    bool isNull() const { return certificate.isNull(); }

    // Reads the pair. No certificate named: a null pair and no problem. A
    // file that cannot be read, a key that the password does not open, or a
    // key that does not belong to the certificate: a null pair and *problem
    // says which (the password never appears in it).
    static ClientCertificate load(const QString& certFile, const QString& keyFile, const QByteArray& password,
                                  QString* problem);
};
