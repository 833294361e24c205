#pragma once
// Records that travel with table rows, under Qt::UserRole of the row's first
// cell, so an action reads the record of the row it was asked about.
#include <QMetaType>

#include "engine/core/constants.h"
#include "engine/monitor/process_inspector.h"

Q_DECLARE_METATYPE(q72::TrafficLogEntry)
Q_DECLARE_METATYPE(q72::ScannedApp)
