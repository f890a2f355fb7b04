#pragma once

#include "link/hid/wire_trace.h"

// The bus records what crosses it in the link's own trace format.
namespace corvale::virt {

using corvale::SaveWireTrace;
using corvale::WireDirection;
using corvale::WireTraceEntry;
using corvale::WireTraceLine;

}  // namespace corvale::virt
