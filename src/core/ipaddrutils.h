#pragma once

#include <QString>
#include <stdexcept>

// Failures raised by the address routines and the address edit. Both kinds
// derive from GeneralException, so one guard for that type catches either
// (and a guard for std::exception catches them too).
class GeneralException : public std::runtime_error {
public:
    explicit GeneralException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A broken precondition: the caller handed over text that can never be an address.
class AssertionFailure : public GeneralException {
public:
    using GeneralException::GeneralException;
};

// An address whose form is right but whose contents are not.
class PlainFailure : public GeneralException {
public:
    using GeneralException::GeneralException;
};

// Checking and taking apart dotted IPv4 address strings ("192.168.1.10").
// A dotted string is at most 15 characters: four pieces of 1 to 3 decimal
// digits joined by three dots, no piece of two or more characters starting
// with "0", each piece at most 255. Its triplet form is 12 digits, each
// piece left-padded with "0" to 3 digits ("192168001010").
namespace UIPAddrUtils {

// The triplet form of a dotted string. Throws AssertionFailure (length, dot
// count) or PlainFailure (piece length, leading zero).
QString IPStringToTriplets(const QString& ipString);
// Checks a triplet form; ipString is the dotted string it came from, for the
// messages. Throws AssertionFailure (length) or PlainFailure (symbols, range).
void CheckTriplets(const QString& triplets, const QString& ipString);
// IPStringToTriplets, then CheckTriplets.
void ValidateIPString(const QString& ipString);
// Validates ipString, then returns the value of piece n (1 to 4); 0 for any other n.
int IPStringOctet(const QString& ipString, int n);
// The n-th piece (from 1) of text cut at each separator; empty when text has
// fewer pieces. Two separators in a row give an empty piece.
QString ExtractPiece(const QString& text, int n, QChar separator);
// How often c occurs in text.
int CountOccurrences(const QString& text, QChar c);
// text without any of the characters in chars.
QString StripChars(const QString& text, const QString& chars);
// True when every character is a decimal digit 0-9 (true for the empty text).
bool AllDigits(const QString& text);

} // namespace UIPAddrUtils
