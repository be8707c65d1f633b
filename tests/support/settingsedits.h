#pragma once

// Settings of a collector that a test sets up by hand go in through the
// collector's own apply functions, as a setup dialog's do: each helper takes
// the settings in force, lets edit change them, and applies the result.

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "devicelink/devicelink.h"

#include <functional>

// The upload timer is left as it was: the tests tick the upload themselves,
// as before the first showing, where the timer has not started yet.
inline void editCloudSettings(Collector& c, const std::function<void(CloudSettings&)>& edit) {
    CloudSettings settings = c.cloudSettings();
    edit(settings);
    const bool ticking = c.cloud().isTicking();
    c.applyCloudSettings(settings);
    c.cloud().setTicking(ticking);
}

// The commands the apply queues for the device are taken off again: the
// tests look at the queue that their own steps make.
inline void editEthernetSettings(Collector& c, const std::function<void(EthernetRecord&)>& edit) {
    EthernetRecord record = c.ethernetSettings();
    edit(record);
    c.applyEthernetSettings(record);
    c.link().session().Clear_TxCue();
}
