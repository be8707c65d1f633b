#pragma once

#include <QtGlobal>
#include <type_traits>

// States of the buffer device link's machines. The numbers are the ones the
// main window's panels and the logs show, so they never change.

// The transmit machine.
enum class OrvelTxState : qint32 {
    Idle = 0,       // nothing queued
    Send = 1,       // the command at the head of the queue goes out
    AwaitReply = 5, // sent; waiting for the device's answer
    Done = 8,       // answered; the queue moves on
    GivenUp = 10,   // unanswered through every send: the device is silent
};

// The status poll.
enum class OrvelStatusState : qint32 {
    Counting = 0,    // counting ticks since the last status reply
    RequestDue = 10, // a status request is to be queued
    AwaitReply = 20, // requested; waiting for the reply
};

// The record fetch.
enum class OrvelRecordsState : qint32 {
    Idle = 0,         // nothing to fetch
    RequestNext = 10, // the next record is to be asked for
    AwaitRecord = 15, // asked; waiting for the record
    RoundEnded = 20,  // the round is over until the next status reply
};

// The number a panel or a log line shows for a state.
template <class State>
requires std::is_enum_v<State>
constexpr qint32 stateNumber(State state) {
    return static_cast<qint32>(state);
}
