#pragma once

#include "app/collector.h"
#include "cloud/clouduploader.h"

// Call records are taken and kept for the platform, and nothing is posted:
// the platform is enabled and the upload does not tick.
inline void keepRecordsUnposted(Collector& c) {
    CloudSettings cloud = c.cloudSettings();
    cloud.Tevrin_Cloud = true;
    c.applyCloudSettings(cloud);
    c.cloud().setTicking(false);
}
