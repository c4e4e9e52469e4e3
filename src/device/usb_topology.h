#pragma once
// The USB topology walk: numbers the drive slots by the physical USB port a device is
// plugged into. The USB 2.0 root hubs are walked in enumeration order; a device on port p
// of the root hub being walked takes slot PortOffset + p - 1, and PortOffset then grows
// by that hub's port count. A device behind an external hub takes the slot of the same
// port number on the root hub above it. The walk marks `Present` and writes
// `UsbInstanceId` in the scan table and nothing else; its diagnostic report goes to the
// trace sink.
#include "device/port_record.h"
#include "platform/trace.h"
#include "platform/usb.h"

namespace stampline::device {

// The walk examines every hub interface of the enumeration (a fixed limit would only
// drop hubs); only root hubs that are USB 2.0 are walked.
// Decisions where the slot table sets limits:
//  - a device whose slot would be 12 or more is not marked (a diagnostic line says so);
//  - an instance identifier longer than UsbInstanceId holds is not stored (a cut one could
//    match the wrong disk): the slot is marked Present with an empty identifier;
//  - a port whose connection information cannot be read counts as empty;
//  - an external hub that cannot be opened, or whose node information fails, counts as
//    having no ports;
//  - hubs chained deeper than the USB tier limit are not followed.
inline constexpr int MaxHubDepth = 6;

// Returns the number of hub interfaces enumerated (0 when they cannot be listed).
int WalkUsbTopology(UsbTopology& usb, ScanTable& scan, Trace& trace);

}  // namespace stampline::device
