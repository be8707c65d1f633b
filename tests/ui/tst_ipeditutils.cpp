// The dotted-address routines: what they accept, what they return and the
// exact failure each malformed address raises.
#include "core/ipaddrutils.h"

#include <QTest>

using namespace UIPAddrUtils;

namespace {
// Kind names which of the two failure types a row of the malformed table must raise: an Assertion
// row has to be caught as AssertionFailure and a Plain row as PlainFailure.
enum class Kind { Assertion, Plain };
}
// Registered so that QTest can keep Kind in a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(Kind)

class TestIPAddrUtils : public QObject {
    Q_OBJECT

private slots:
    void tripletsOfValidAddresses_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("triplets");
        QTest::newRow("private") << "192.168.1.10"
                                 << "192168001010";
        QTest::newRow("zeros") << "0.0.0.0"
                               << "000000000000";
        QTest::newRow("top") << "255.255.255.255"
                             << "255255255255";
        // Fifteen characters is the longest valid dotted address. The sixteen-character row of the
        // failure table checks the limit one past it.
        QTest::newRow("fifteen characters") << "100.100.100.100"
                                            << "100100100100";
    }
    void tripletsOfValidAddresses() {
        QFETCH(QString, ip);
        QFETCH(QString, triplets);
        QCOMPARE(IPStringToTriplets(ip), triplets);
        // Every valid row must also pass validation, because an exception here fails the test.
        ValidateIPString(ip); // does not throw
    }

    void malformedAddressesFailWithTheirMessage_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        // The rows show the order of the checks. A length over fifteen and a wrong dot count are
        // assertion failures. The empty row fails on the dots, not the length, so a length of zero
        // passes the length check. Piece length, leading zeros, symbols and range are plain
        // failures.
        QTest::newRow("sixteen characters")
            << "1111.1111.11.111" << Kind::Assertion << "Illegal length for IPString![1111.1111.11.111(16)]";
        QTest::newRow("two dots") << "1.2.3" << Kind::Assertion << "Must include exactly 3 dots! [1.2.3]";
        QTest::newRow("four dots") << "1.2.3.4.5" << Kind::Assertion
                                   << "Must include exactly 3 dots! [1.2.3.4.5]";
        QTest::newRow("empty") << "" << Kind::Assertion << "Must include exactly 3 dots! []";
        // "1..2.3" has exactly three dots, so it passes the dot check and fails only because its
        // second piece is empty.
        QTest::newRow("empty piece")
            << "1..2.3" << Kind::Plain
            << "IPAddress must include 4 pieces of length 1..3. IPAddressString[1..2.3]";
        QTest::newRow("trailing dot")
            << "1.2.3." << Kind::Plain
            << "IPAddress must include 4 pieces of length 1..3. IPAddressString[1.2.3.]";
        QTest::newRow("long piece")
            << "1234.1.1.1" << Kind::Plain
            << "IPAddress must include 4 pieces of length 1..3. IPAddressString[1234.1.1.1]";
        // A single "0" piece is accepted, as the zeros row of the valid table shows. "01" and "00"
        // both count as a leading zero.
        QTest::newRow("leading zero")
            << "192.168.01.1" << Kind::Plain << "Leading zero not allowed. IPAddressString[192.168.01.1]";
        QTest::newRow("double zero") << "0.0.0.00" << Kind::Plain
                                     << "Leading zero not allowed. IPAddressString[0.0.0.00]";
        QTest::newRow("letters") << "a.b.c.d" << Kind::Plain
                                 << "IP Address contains illegal symbols. IPAddressString[a.b.c.d]";
        // A minus sign or a blank is not a digit, so these rows fail on symbols before any range
        // check can run.
        QTest::newRow("minus") << "-1.2.3.4" << Kind::Plain
                               << "IP Address contains illegal symbols. IPAddressString[-1.2.3.4]";
        QTest::newRow("blank") << "1.2.3. 4" << Kind::Plain
                               << "IP Address contains illegal symbols. IPAddressString[1.2.3. 4]";
        // The range message has two spaces before IPAddressString, and the comparison is exact.
        QTest::newRow("above 255") << "256.1.1.1" << Kind::Plain
                                   << "Triplets must be of range 0..255  IPAddressString[256.1.1.1]";
        QTest::newRow("last above 255")
            << "1.1.1.999" << Kind::Plain << "Triplets must be of range 0..255  IPAddressString[1.1.1.999]";
    }
    void malformedAddressesFailWithTheirMessage() {
        QFETCH(QString, ip);
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        // Whichever handler runs must match the row's Kind. A throw of any other type escapes this
        // try and fails the test.
        try {
            ValidateIPString(ip);
            QFAIL("no failure raised");
        } catch (const AssertionFailure& e) {
            QCOMPARE(kind, Kind::Assertion);
            QCOMPARE(e.message(), message);
            // For assertion failures, what() must carry the same text as message() once converted
            // from std::string.
            QCOMPARE(QString::fromStdString(e.what()), message);
        } catch (const PlainFailure& e) {
            QCOMPARE(kind, Kind::Plain);
            QCOMPARE(e.message(), message);
        }
        // IPStringOctet validates first, whatever piece is asked for.
        QVERIFY_THROWS_EXCEPTION(GeneralException, IPStringOctet(ip, 1));
        // Piece 5 of a valid address gives 0 without throwing (see octets_data), so a throw here
        // can only come from the validation.
        QVERIFY_THROWS_EXCEPTION(GeneralException, IPStringOctet(ip, 5));
    }

    void bothKindsAreCaughtAsTheGeneralTypeButNotAsEachOther() {
        bool caught = false;
        try {
            // The inner handler takes only PlainFailure. The dot-count failure is an
            // AssertionFailure, so it passes the inner handler and reaches the outer
            // GeneralException handler, which shows that both kinds derive from the general type.
            try {
                ValidateIPString(QStringLiteral("1.2.3"));
            } catch (const PlainFailure&) {
                QFAIL("an assertion failure is not a plain failure");
            }
        } catch (const GeneralException& e) {
            caught = true;
            QCOMPARE(e.message(), QStringLiteral("Must include exactly 3 dots! [1.2.3]"));
        }
        // Without this flag, a call that threw nothing would let the test pass silently.
        QVERIFY(caught);
        // A range failure, which is a plain one, is also catchable as std::exception.
        QVERIFY_THROWS_EXCEPTION(std::exception, ValidateIPString(QStringLiteral("300.1.1.1")));
    }

    void checkTripletsRejectsAWrongLength() {
        try {
            // The triplets are eleven characters instead of twelve, and the message quotes the
            // address and that length.
            CheckTriplets(QStringLiteral("19216800101"), QStringLiteral("192.168.1.10"));
            QFAIL("no failure raised");
        } catch (const AssertionFailure& e) {
            QCOMPARE(e.message(), QStringLiteral("Illegal length for IPString![192.168.1.10 (Length:11) ]"));
        }
        // Twelve characters pass without a throw.
        CheckTriplets(QStringLiteral("192168001010"), QStringLiteral("192.168.1.10"));
    }

    void octets_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("value");
        // Octets are numbered from 1.
        QTest::newRow("first") << "10.20.30.40" << 1 << 10;
        QTest::newRow("second") << "10.20.30.40" << 2 << 20;
        QTest::newRow("third") << "10.20.30.40" << 3 << 30;
        QTest::newRow("fourth") << "10.20.30.40" << 4 << 40;
        // For a valid address, piece numbers outside 1..4 (5, 0 and negative) give 0 instead of
        // throwing.
        QTest::newRow("fifth") << "10.20.30.40" << 5 << 0;
        QTest::newRow("zeroth") << "10.20.30.40" << 0 << 0;
        QTest::newRow("negative") << "10.20.30.40" << -1 << 0;
        QTest::newRow("255") << "255.0.0.1" << 1 << 255;
    }
    void octets() {
        QFETCH(QString, ip);
        QFETCH(int, n);
        QFETCH(int, value);
        QCOMPARE(IPStringOctet(ip, n), value);
    }

    void extractPiece_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("piece");
        // Pieces are counted from 1 between the separators. A trailing dot leaves an empty fourth
        // piece, and asking past the last piece also gives "", so an empty result cannot tell a
        // missing piece from an empty one.
        QTest::newRow("ending in a dot, piece 4") << "1.2.3." << 4 << "";
        QTest::newRow("ending in a dot, piece 3") << "1.2.3." << 3 << "3";
        QTest::newRow("beyond the last") << "1.2.3." << 5 << "";
        QTest::newRow("two dots in a row") << "1..3" << 2 << "";
        QTest::newRow("after two dots") << "1..3" << 3 << "3";
        // With no separator at all, the whole text is piece 1.
        QTest::newRow("no separator") << "abc" << 1 << "abc";
        QTest::newRow("no separator, piece 2") << "abc" << 2 << "";
        QTest::newRow("empty text") << "" << 1 << "";
        // Piece 0 gives an empty string, just as a piece past the end does.
        QTest::newRow("piece 0") << "1.2" << 0 << "";
        QTest::newRow("leading dot") << ".5" << 1 << "";
    }
    void extractPiece() {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QString, piece);
        QCOMPARE(ExtractPiece(text, n, QLatin1Char('.')), piece);
    }

    void smallHelpers() {
        // Every dot is counted, including the trailing one.
        QCOMPARE(CountOccurrences(QStringLiteral("1.2.3."), QLatin1Char('.')), 3);
        QCOMPARE(CountOccurrences(QString(), QLatin1Char('.')), 0);
        // Every character that appears in the set is removed wherever it stands; the set is not
        // matched as a substring.
        QCOMPARE(StripChars(QStringLiteral("1.2-3.4"), QStringLiteral(".-")), QStringLiteral("1234"));
        QCOMPARE(StripChars(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
        // An empty string counts as all digits, so callers need their own length check.
        QVERIFY(AllDigits(QString()));
        QVERIFY(AllDigits(QStringLiteral("0123456789")));
        QVERIFY(!AllDigits(QStringLiteral("12a")));
        QVERIFY(!AllDigits(QStringLiteral(" 1")));
        QVERIFY(
            !AllDigits(QString::fromUtf8("\u0661\u0662"))); // Arabic-Indic digits are not decimal digits here
    }
};

// Runs on a QCoreApplication, since these routines need no widgets.
QTEST_GUILESS_MAIN(TestIPAddrUtils)
#include "tst_ipeditutils.moc"
