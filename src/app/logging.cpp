/*
 * Defines the program's logging categories.
 */
#include "app/logging.h"

Q_LOGGING_CATEGORY(lcApp, "tevrin.app")
Q_LOGGING_CATEGORY(lcStorage, "tevrin.storage")
Q_LOGGING_CATEGORY(lcDeviceLink, "tevrin.devicelink")
Q_LOGGING_CATEGORY(lcDeviceLinkFrames, "tevrin.devicelink.frames", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransport, "tevrin.transport")
Q_LOGGING_CATEGORY(lcPbx, "tevrin.pbx")
Q_LOGGING_CATEGORY(lcCloud, "tevrin.cloud")
Q_LOGGING_CATEGORY(lcUi, "tevrin.ui")
Q_LOGGING_CATEGORY(lcErrorLog, "tevrin.errorlog")
Q_LOGGING_CATEGORY(lcStatus, "tevrin.status")
Q_LOGGING_CATEGORY(lcOperator, "tevrin.operator")
