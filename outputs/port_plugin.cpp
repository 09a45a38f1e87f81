// SPDX-License-Identifier: MIT
// The entry of the MIDI port plugin, quavlo-ports.so.
#include "outputs/port_plugin.h"

#include "platform/plugin.h"

namespace {

const quavlo::PortPlugin kTable{&quavlo::OpenPortOutput, &quavlo::ListPorts};

}  // namespace

QUAVLO_PLUGIN_TABLE(kTable)
