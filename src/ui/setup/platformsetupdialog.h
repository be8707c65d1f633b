#pragma once

#include <QDialog>

class AppApi;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;

// Platform Setup: switches the cloud platform on or off and sets the device
// identifier, the post URL and the number of records per upload batch.
class PlatformSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlatformSetupDialog(AppApi& api, QWidget* parent = nullptr);

    void onShow();
    void platformEnabledClicked();
    void deviceIdEdited();
    void postPathEdited();
    void interval1Clicked();
    void interval25Clicked();
    void interval100Clicked();
    void customIntervalClicked();
    void saveClicked();
    void closeButtonClicked();

    // Removes leading and trailing characters of value 0x20 or below.
    static QString withoutControls(const QString& text);

    QCheckBox* platformEnabledBox = nullptr;
    QLineEdit* deviceIdEdit = nullptr;
    QLineEdit* postPathEdit = nullptr;
    // The platform's second address, and the proxy (none, system or
    // http://[user:password@]host:port); passwords are shown masked.
    QLineEdit* secondaryPathEdit = nullptr;
    QLineEdit* proxyEdit = nullptr;
    QRadioButton* interval1Button = nullptr;
    QRadioButton* interval25Button = nullptr;
    QRadioButton* interval100Button = nullptr;
    QRadioButton* customIntervalButton = nullptr;
    QLineEdit* customIntervalEdit = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* closeButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setEditorsEnabled(bool on);
    void showReachSettings();
    int chosenInterval() const;

    AppApi& m_api;
    bool m_shown = false;
};
