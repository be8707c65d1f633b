#pragma once

// The collector of the PABX link tests: the platform switched on, so that
// PABX lines are stored for upload. The tests drive a PABX link of their own,
// wired as the collector wires its own (which stays off here): on the
// collector's record store, database, clock and view, with a settings record
// of its own (the collector's as loaded, to begin with) that the tests change
// between the link's restarts.

#include "storage/audit.h"
#include "support/collectorfixture.h"
#include "support/settingsedits.h"
#include "transport/pbxlink.h"

#include <QSqlQuery>

struct PbxFixture : CollectorFixture<> {
    PbxFixture()
        : settings(c.pbxSettings()), audit(c.db(), clock),
          link(PbxLinkContext{c.records(), clock, view, audit, settings, {}}) {
        editCloudSettings(c, [](CloudSettings& s) { s.Tevrin_Cloud = true; });
        // The platform's panels that the apply showed are not the link's.
        view.panels.clear();
        view.panelHistory.clear();
        view.labels.clear();
        view.labelHistory.clear();
    }
    PbxLink& pbx() { return link; }

    // Rows of CloudData_Table, oldest first, as the bytes stored.
    QList<QByteArray> stored() {
        QList<QByteArray> out;
        QSqlQuery q(c.db().handle());
        if (!q.exec(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid")))
            return out;
        while (q.next())
            out << q.value(0).toString().toLatin1();
        return out;
    }

    PBXHostSettingsRecord settings;
    AuditTrail audit;
    PbxLink link;
};
