// How the platform is reached, decided apart from the network: the proxy
// setting, the proxy the environment names for a target, the address a post
// goes to over time, and whether a client certificate can be presented.

#include "cloud/clientcertificate.h"
#include "cloud/platformreach.h"

#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace PlatformReach;
using Address = AddressChoice::Address;

Q_DECLARE_METATYPE(ProxySetting::Kind)

class tst_PlatformReach : public QObject {
    Q_OBJECT

    static Environment envOf(const QString& spec) {
        // "name=value;name=value"
        QMap<QString, QString> vars;
        for (const QString& pair : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            vars.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        return [vars](const char* name) { return vars.value(QLatin1String(name)); };
    }

    static bool openssl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void proxySettingsAreReadOrRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<ProxySetting::Kind>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        using K = ProxySetting::Kind;
        QTest::newRow("empty") << "" << true << K::None << "none"
                               << "none";
        QTest::newRow("none any case") << " NONE " << true << K::None << "none"
                                       << "none";
        QTest::newRow("system") << "System" << true << K::System << "system"
                                << "system";
        QTest::newRow("host and port")
            << "http://127.0.0.1:3128" << true << K::Explicit << "http://127.0.0.1:3128"
            << "http://127.0.0.1:3128";
        QTest::newRow("with credentials") << "http://site:s3cr%40t@proxy.example:8080" << true << K::Explicit
                                          << "http://site:s3cr%40t@proxy.example:8080"
                                          << "http://site:********@proxy.example:8080";
        QTest::newRow("trailing slash") << "http://proxy:3128/" << true << K::Explicit << "http://proxy:3128"
                                        << "http://proxy:3128";
        QTest::newRow("no port") << "http://proxy" << false << K::None << ""
                                 << "";
        QTest::newRow("https proxy") << "https://proxy:443" << false << K::None << ""
                                     << "";
        QTest::newRow("socks") << "socks5://proxy:1080" << false << K::None << ""
                               << "";
        QTest::newRow("no scheme") << "proxy:3128" << false << K::None << ""
                                   << "";
        QTest::newRow("a path") << "http://proxy:3128/pac" << false << K::None << ""
                                << "";
        QTest::newRow("typo") << "sytem" << false << K::None << ""
                              << "";
    }
    void proxySettingsAreReadOrRefused() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QFETCH(ProxySetting::Kind, kind);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QString why;
        const std::optional<ProxySetting> s = ProxySetting::parse(text, &why);
        QCOMPARE(s.has_value(), taken);
        if (!taken) {
            QCOMPARE(why, QStringLiteral("give none, system, or http://[user:password@]host:port"));
            return;
        }
        QCOMPARE(s->kind, kind);
        QCOMPARE(s->text(), stored);
        QCOMPARE(s->shown(), shown);
        // What is stored reads back as the same setting.
        QCOMPARE(ProxySetting::parse(s->text())->text(), stored);
    }

    void theEnvironmentNamesTheProxyAsCurlReadsIt_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("proxy"); // empty: none
        const QString https = QStringLiteral("https://platform.example.com/post.php");
        const QString http = QStringLiteral("http://platform.example.com/post.php");
        QTest::newRow("nothing set") << "" << https << "";
        QTest::newRow("https_proxy") << "https_proxy=http://p:3128" << https << "http://p:3128";
        QTest::newRow("HTTPS_PROXY") << "HTTPS_PROXY=http://P:3128" << https << "http://p:3128";
        QTest::newRow("lower case first")
            << "HTTPS_PROXY=http://upper:1;https_proxy=http://lower:2" << https << "http://lower:2";
        QTest::newRow("an empty lower case falls to upper")
            << "https_proxy=;HTTPS_PROXY=http://upper:1" << https << "http://upper:1";
        QTest::newRow("http_proxy is not for https") << "http_proxy=http://p:3128" << https << "";
        QTest::newRow("http_proxy") << "http_proxy=http://p:3128;https_proxy=http://q:1" << http
                                    << "http://p:3128";
        QTest::newRow("HTTP_PROXY") << "HTTP_PROXY=http://p:3128" << http << "http://p:3128";
        QTest::newRow("all_proxy") << "all_proxy=http://all:9" << https << "http://all:9";
        QTest::newRow("ALL_PROXY") << "ALL_PROXY=http://all:9" << http << "http://all:9";
        QTest::newRow("no scheme is http")
            << "https_proxy=proxy.lan:8080" << https << "http://proxy.lan:8080";
        QTest::newRow("no port is 1080")
            << "https_proxy=http://proxy.lan" << https << "http://proxy.lan:1080";
        QTest::newRow("credentials kept")
            << "https_proxy=http://u:p@proxy:8" << https << "http://u:p@proxy:8";
        QTest::newRow("a socks proxy is not used") << "https_proxy=socks5://proxy:1080" << https << "";
        QTest::newRow("no_proxy the host")
            << "https_proxy=http://p:1;no_proxy=platform.example.com" << https << "";
        QTest::newRow("no_proxy a domain")
            << "https_proxy=http://p:1;no_proxy=localhost, example.com" << https << "";
        QTest::newRow("no_proxy a dotted domain")
            << "https_proxy=http://p:1;no_proxy=.example.com" << https << "";
        QTest::newRow("no_proxy a part of a name only")
            << "https_proxy=http://p:1;no_proxy=ample.com" << https << "http://p:1";
        QTest::newRow("no_proxy star") << "https_proxy=http://p:1;no_proxy=*" << https << "";
        QTest::newRow("NO_PROXY") << "https_proxy=http://p:1;NO_PROXY=example.com" << https << "";
        QTest::newRow("no_proxy another name")
            << "https_proxy=http://p:1;no_proxy=example.org,other" << https << "http://p:1";
        QTest::newRow("no_proxy the https port")
            << "https_proxy=http://p:1;no_proxy=example.com:443" << https << "";
        QTest::newRow("no_proxy another port")
            << "https_proxy=http://p:1;no_proxy=example.com:8443" << https << "http://p:1";
        QTest::newRow("no_proxy an address") << "https_proxy=http://p:1;no_proxy=127.0.0.1"
                                             << "https://127.0.0.1:8443/post.php"
                                             << "";
        QTest::newRow("no_proxy an address and port") << "https_proxy=http://p:1;no_proxy=127.0.0.1:9999"
                                                      << "https://127.0.0.1:8443/post.php"
                                                      << "http://p:1";
        QTest::newRow("no_proxy a name does not cover an address") << "https_proxy=http://p:1;no_proxy=0.1"
                                                                   << "https://127.0.0.1/post.php"
                                                                   << "http://p:1";
    }
    void theEnvironmentNamesTheProxyAsCurlReadsIt() {
        QFETCH(QString, env);
        QFETCH(QString, target);
        QFETCH(QString, proxy);
        const std::optional<QUrl> got = proxyFromEnvironment(QUrl(target), envOf(env));
        QCOMPARE(got ? got->toString() : QString(), proxy);
        // The setting decides whether the environment is read at all.
        ProxySetting none;
        QVERIFY(!proxyFor(none, QUrl(target), envOf(env)));
        ProxySetting system;
        system.kind = ProxySetting::Kind::System;
        QCOMPARE(proxyFor(system, QUrl(target), envOf(env)).has_value(), !proxy.isEmpty());
    }

    void anExplicitProxyHoldsWhateverTheEnvironmentSays() {
        const ProxySetting s = *ProxySetting::parse(QStringLiteral("http://u:p@proxy:3128"));
        const auto got = proxyFor(s, QUrl(QStringLiteral("https://h/")), envOf(QStringLiteral("no_proxy=*")));
        QVERIFY(got);
        QCOMPARE(got->password(), QStringLiteral("p"));
    }

    void urlsAreShownWithoutTheirPassword_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << "https://h/p"
                              << "https://h/p";
        QTest::newRow("user only") << "https://u@h/p"
                                   << "https://u@h/p";
        QTest::newRow("password") << "https://u:pw@h:1/p?q"
                                  << "https://u:********@h:1/p?q";
        QTest::newRow("@ in the path") << "https://h/p@x"
                                       << "https://h/p@x";
        QTest::newRow("@ in the password") << "http://u:a@b@h:1"
                                           << "http://u:********@h:1";
        QTest::newRow("empty") << ""
                               << "";
    }
    void urlsAreShownWithoutTheirPassword() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(maskedUrl(url), shown);
    }

    // Each step: at second t, "next" expects an address (P or S), "ok" and
    // "fail" report the outcome of the post that went to the last address.
    void theAddressFollowsThePrimaryAndFailsOverAndBack_data() {
        QTest::addColumn<bool>("haveSecondary");
        QTest::addColumn<QString>("steps");
        QTest::newRow("without a secondary every post goes to the primary")
            << false << "0 next P; 0 fail; 700 next P; 700 fail; 5000 next P";
        QTest::newRow("a primary that answers stays")
            << true << "0 next P; 0 ok; 700 next P; 700 ok; 5000 next P";
        QTest::newRow("not before the primary has failed for 600 s")
            << true << "0 next P; 0 fail; 300 next P; 300 fail; 599 next P; 599 fail; 600 next S";
        QTest::newRow("an answer in between starts the time again")
            << true
            << "0 next P; 0 fail; 500 next P; 500 ok; 700 next P; 700 fail; 1000 next P; 1000 fail; "
               "1299 next P; 1299 fail; 1300 next S";
        QTest::newRow("a refused or accepted post on the secondary stays there")
            << true << "0 next P; 0 fail; 600 next S; 600 ok; 900 next S; 900 ok; 1100 next S";
        QTest::newRow("the primary is tried every 600 s and used again once it answers")
            << true
            << "0 next P; 0 fail; 600 next S; 600 ok; 1199 next S; 1199 ok; 1200 next P; 1200 fail; "
               "1205 next S; 1205 ok; 1799 next S; 1800 next P; 1800 ok; 1801 next P; 1801 fail; "
               "1900 next P";
        QTest::newRow("a failing secondary keeps the primary's schedule")
            << true
            << "0 next P; 0 fail; 600 next S; 600 fail; 605 next S; 605 fail; 1200 next P; 1200 fail; "
               "1201 next S";
        QTest::newRow("posts to a secondary taken away go to the primary, and back when it returns")
            << true << "0 next P; 0 fail; 600 next S; 601 nosecondary P; 602 next S";
    }
    void theAddressFollowsThePrimaryAndFailsOverAndBack() {
        QFETCH(bool, haveSecondary);
        QFETCH(QString, steps);
        AddressChoice choice;
        QCOMPARE(choice.failoverAfter(), std::chrono::seconds(600));
        Address last = Address::Primary;
        for (const QString& step : steps.split(QLatin1Char(';'))) {
            const QStringList w = step.trimmed().split(QLatin1Char(' '));
            const std::chrono::milliseconds at = std::chrono::seconds(w[0].toInt());
            if (w[1] == QLatin1String("next") || w[1] == QLatin1String("nosecondary")) {
                const bool secondary = haveSecondary && w[1] == QLatin1String("next");
                last = choice.next(secondary, at);
                QVERIFY2(addressName(last) == (w[2] == QLatin1String("P") ? QStringLiteral("primary")
                                                                          : QStringLiteral("secondary")),
                         qPrintable(step));
            } else if (w[1] == QLatin1String("ok")) {
                choice.answered(last, at);
            } else {
                choice.failed(last, at);
            }
        }
    }

    void shortFailoverTimesHoldToo() {
        AddressChoice choice;
        choice.setFailoverAfter(std::chrono::seconds(3));
        QCOMPARE(choice.next(true, std::chrono::milliseconds(0)), Address::Primary);
        choice.failed(Address::Primary, std::chrono::milliseconds(0));
        QCOMPARE(choice.next(true, std::chrono::milliseconds(2999)), Address::Primary);
        choice.failed(Address::Primary, std::chrono::milliseconds(2999));
        QCOMPARE(choice.next(true, std::chrono::milliseconds(3000)), Address::Secondary);
        QVERIFY(choice.onSecondary());
    }

    void aClientCertificateIsCheckedAgainstItsKey() {
        QTemporaryDir dir;
        const QString d = dir.path() + QLatin1Char('/');
        auto req = [&](const QString& name, const QStringList& protect) {
            return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"),
                                       QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                       QStringLiteral("-keyout"), d + name + ".key", QStringLiteral("-out"),
                                       d + name + ".crt", QStringLiteral("-days"), QStringLiteral("2"),
                                       QStringLiteral("-subj"), QStringLiteral("/CN=") + name} +
                           protect);
        };
        QVERIFY(req(QStringLiteral("plain"), {QStringLiteral("-nodes")}));
        QVERIFY(req(QStringLiteral("locked"), {QStringLiteral("-passout"), QStringLiteral("pass:k3y pass")}));
        QVERIFY(openssl({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"),
                         QStringLiteral("-genkey"), QStringLiteral("-noout"), QStringLiteral("-out"),
                         d + "ec.key"}));
        QVERIFY(openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-key"), d + "ec.key",
                         QStringLiteral("-out"), d + "ec.crt", QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=ec")}));
        QFile junk(d + "junk.pem");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a certificate\n");
        junk.close();

        struct Case {
            const char* name;
            QString cert, key;
            QByteArray password;
            const char* problem; // empty: usable; a part of the problem's text otherwise
        };
        const QList<Case> cases{
            {"none set", {}, {}, {}, ""},
            {"a matching pair", d + "plain.crt", d + "plain.key", {}, ""},
            {"an EC pair", d + "ec.crt", d + "ec.key", {}, ""},
            {"an encrypted key with its password", d + "locked.crt", d + "locked.key", "k3y pass", ""},
            {"an encrypted key with a wrong password", d + "locked.crt", d + "locked.key", "wrong",
             "holds no PEM private key that ClientKeyPassword opens"},
            {"an encrypted key without a password",
             d + "locked.crt",
             d + "locked.key",
             {},
             "holds no PEM private key that ClientKeyPassword opens"},
            {"the key of another certificate", d + "plain.crt", d + "ec.key", {}, "does not belong to"},
            {"a missing certificate file", d + "gone.crt", d + "plain.key", {}, "cannot be read"},
            {"a missing key file", d + "plain.crt", d + "gone.key", {}, "cannot be read"},
            {"a certificate file without a certificate",
             d + "junk.pem",
             d + "plain.key",
             {},
             "holds no PEM certificate"},
            {"a certificate without a key", d + "plain.crt", {}, {}, "without a ClientKey"},
            {"a key without a certificate", {}, d + "plain.key", {}, "without a ClientCert"},
        };
        for (const Case& c : cases) {
            QString problem;
            const ClientCertificate pair = ClientCertificate::load(c.cert, c.key, c.password, &problem);
            const QString expected = QLatin1String(c.problem);
            if (expected.isEmpty()) {
                QVERIFY2(problem.isEmpty(), c.name);
                QCOMPARE(pair.isNull(), c.cert.isEmpty());
                if (!pair.isNull())
                    QVERIFY2(pair.key.type() == QSsl::PrivateKey, c.name);
            } else {
                QVERIFY2(problem.contains(expected), qPrintable(QLatin1String(c.name) + ": " + problem));
                QVERIFY2(pair.isNull(), c.name);
            }
            // The password is never part of what is said.
            if (!c.password.isEmpty())
                QVERIFY2(!problem.contains(QString::fromLatin1(c.password)), c.name);
        }
    }
};

QTEST_GUILESS_MAIN(tst_PlatformReach)
#include "tst_platformreach.moc"
