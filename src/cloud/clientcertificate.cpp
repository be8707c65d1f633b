/*
 * Loads and checks the client certificate and private key used for mutual TLS. Both paths must be
 * named, both files must read, the certificate must parse as PEM, the key must open with the
 * password, and OpenSSL must confirm that the key belongs to the certificate. The first check that
 * fails sets *problem and returns a null pair.
 */
#include "cloud/clientcertificate.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// Reads the whole file into *bytes. When the file cannot be opened, *why takes QFile's error text
// and *bytes is left as it was.
bool readFile(const QString& path, QByteArray* bytes, QString* why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = f.errorString();
        return false;
    }
    *bytes = f.readAll();
    return true;
}

// Whether the private key belongs to the certificate: OpenSSL compares the
// certificate's public key with the key's own.
bool keyBelongs(const QByteArray& certPem, const QByteArray& keyPem, const QByteArray& password) {
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    // Memory BIOs over the PEM bytes, freed by their unique_ptr on every return path.
    Bio certBio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())), &BIO_free);
    Bio keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())), &BIO_free);
    if (!certBio || !keyBio)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), &X509_free);
    // The key reader is handed this copy's buffer as the password, and the copy is zeroed right
    // after use.
    QByteArray pass = password;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, pass.data()), &EVP_PKEY_free);
    pass.fill('\0');
    if (!cert || !key)
        return false;
    return X509_check_private_key(cert.get(), key.get()) == 1;
}

} // namespace

ClientCertificate ClientCertificate::load(const QString& certFile, const QString& keyFile,
                                          const QByteArray& password, QString* problem) {
    problem->clear();
    // Naming neither file means no client certificate is wanted: the pair is null and the problem
    // stays empty.
    if (certFile.isEmpty() && keyFile.isEmpty())
        return ClientCertificate();
    if (certFile.isEmpty()) {
        *problem = QStringLiteral("ClientKey %1 is set without a ClientCert").arg(keyFile);
        return ClientCertificate();
    }
    if (keyFile.isEmpty()) {
        *problem = QStringLiteral("ClientCert %1 is set without a ClientKey").arg(certFile);
        return ClientCertificate();
    }
    QByteArray certPem, keyPem;
    QString why;
    if (!readFile(certFile, &certPem, &why)) {
        *problem = QStringLiteral("the client certificate %1 cannot be read: %2").arg(certFile, why);
        return ClientCertificate();
    }
    if (!readFile(keyFile, &keyPem, &why)) {
        *problem = QStringLiteral("the client key %1 cannot be read: %2").arg(keyFile, why);
        return ClientCertificate();
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (certs.isEmpty() || certs.first().isNull()) {
        *problem = QStringLiteral("the client certificate %1 holds no PEM certificate").arg(certFile);
        return ClientCertificate();
    }
    QSslKey key;
    // QSslKey needs the algorithm up front, so RSA, then EC, then DSA are tried until one gives a
    // non-null key. A wrong password leaves all three null.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey, password);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *problem = QStringLiteral("the client key %1 holds no PEM private key that ClientKeyPassword opens")
                       .arg(keyFile);
        return ClientCertificate();
    }
    // A key that parses does not show that it matches the certificate, so OpenSSL compares the two
    // here.
    if (!keyBelongs(certPem, keyPem, password)) {
        *problem =
            QStringLiteral("the client key %1 does not belong to the certificate %2").arg(keyFile, certFile);
        return ClientCertificate();
    }
    ClientCertificate pair;
    pair.certificate = certs.first();
    pair.key = key;
    return pair;
}
