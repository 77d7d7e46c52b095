#pragma once

#include "CamFw1394Transport.h"

#include <string>

// Why a firewire device node that would not open (`error`, an errno value) is refused. None
// for a node that cannot be a camera's: this machine's own controller, which only root
// opens, or a device that a kernel driver serves, such as a disk. `devices` is the bus's
// device folder in sysfs.
CamRefusal Fw1394RefusalOfNode(const std::string& devices, const std::string& node, int error);
