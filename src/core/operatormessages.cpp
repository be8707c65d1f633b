/*
 * Maps each message kind to a lowercase name; a value outside the enum leaves the switch and gets
 * "message".
 */
#include "core/operatormessages.h"

const char* OperatorMessages::kindName(Kind kind) {
    switch (kind) {
    case Kind::Plain:
        return "message";
    case Kind::Information:
        return "information";
    case Kind::Warning:
        return "warning";
    case Kind::Error:
        return "error";
    case Kind::Confirmation:
        return "confirmation";
    }
    return "message";
}
