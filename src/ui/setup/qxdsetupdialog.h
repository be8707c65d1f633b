#pragma once

#include "app/appapi.h"

#include <QDialog>

class IpAddressEdit;
class AppApi;
class QCheckBox;
class QSpinBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ReflectionHeading;
class QWidget;

namespace DialogParts {
class ChoiceList;
class RawViewPanel;
} // namespace DialogParts

// QXD Setup: chooses the host port to the buffer device (a COM port, the COM
// port of the device's USB adapter, or TCP/IP), shows the general settings of
// that port, clears the device's record buffer on request and shows the last
// ten raw lines received.
//
// Picking a port (a click on an entry, or Enter) stores it and opens or
// closes it at once. Apply stores the TCP/IP page (and opens or closes the
// TCP/IP host port) and the general page's "Save Raw Data" and "Pre Data
// Check". The dialog only edits a copy of the host-port settings: storing is
// ConfigStore's, opening the port the collector's.
class QxdSetupDialog : public QDialog {
    Q_OBJECT
public:
    using Scope = ConfigStore::HostScope;
    static constexpr int PortListItems = 101; // "None" and COM 1 to COM 100

    static const QString PlacementFile; // "Screen_Serial.ini": left, top, width and position

    explicit QxdSetupDialog(AppApi& api, QWidget* parent = nullptr);
    ~QxdSetupDialog() override;

    // Handlers.
    void onShow();
    void onClose();
    void closeButtonClicked();
    void pageChanged();
    void serialPortEdited();
    void serialPortChosen();
    void usbPortEdited();
    void usbPortChosen();
    void tcpEnabledClicked();
    void deviceHostAddressEntered();
    void deviceHostPortEdited();
    void saveRawDataClicked();
    void preCheckChosen();
    void applyClicked();
    void clearBufferClicked();
    // Shows the newest raw lines; runs soon after the lines change.
    void showRawLines();

    // Routines.
    void fillPortLists();
    void fillTransportList();
    void clearRawView();
    void enableSerialControls(bool enabled);
    void enableUsbControls(bool enabled);
    void enableTcpControls(bool enabled);
    // Stores the scope's columns of the record with audit entry 701, then
    // the collector opens or closes the port as the record says, and Apply
    // hides. False, with nothing stored, when the database refuses it: the
    // error log and the operator are told.
    bool storeHostSettings(Scope scope, const PCHostRecord& record);

    // Controls.
    ReflectionHeading* headingLabel = nullptr;
    DialogParts::RawViewPanel* rawView = nullptr;
    QTabWidget* settingsPages = nullptr;
    QWidget* generalPage = nullptr;
    QWidget* serialPage = nullptr;
    QWidget* usbPage = nullptr;
    QWidget* tcpPage = nullptr;
    QComboBox* transportList = nullptr;
    QComboBox* preCheckList = nullptr;
    QCheckBox* saveRawDataBox = nullptr;
    // How the buffer device's records are numbered.
    QLineEdit* recordPatternEdit = nullptr;
    QSpinBox* sequenceModulusEdit = nullptr;
    QLineEdit* stampFormatEdit = nullptr;
    QPushButton* clearBufferButton = nullptr;
    DialogParts::ChoiceList* serialPortList = nullptr;
    QComboBox* serialBaudList = nullptr;
    QComboBox* serialDataBitsList = nullptr;
    QComboBox* serialParityList = nullptr;
    QComboBox* serialStopBitsList = nullptr;
    QComboBox* serialFlowList = nullptr;
    DialogParts::ChoiceList* usbPortList = nullptr;
    QComboBox* usbBaudList = nullptr;
    QComboBox* usbDataBitsList = nullptr;
    QComboBox* usbParityList = nullptr;
    QComboBox* usbStopBitsList = nullptr;
    QComboBox* usbFlowList = nullptr;
    QCheckBox* tcpEnabledBox = nullptr;
    IpAddressEdit* deviceHostAddressEdit = nullptr;
    QLineEdit* deviceHostPortEdit = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* closeButton = nullptr;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPages();
    QWidget* buildGeneralPage();
    // True while the stored settings are put into the controls.
    bool m_showing = false;
    QWidget* buildSerialPage();
    QWidget* buildUsbPage();
    QWidget* buildTcpipPage();
    void serialPortActivated();
    void usbPortActivated();
    void focusChanged(QWidget* old, QWidget* now);
    // The record of a selection: the stored settings with the dialog's
    // TCP/IP texts.
    PCHostRecord selectionRecord();
    bool storeTcpipPage();
    bool storeGeneralPage();
    // The raw lines changed: one refresh follows, however many lines came.
    void rawLinesChanged();

    AppApi& m_api;
    bool m_shown = false;
    bool m_closed = false;
    bool m_tcpipChanged = false;
    bool m_generalChanged = false;
    bool m_viewUpdatePending = false;
};
