#pragma once

// Writes. A hidraw write blocks in the kernel until the device has taken the report: the
// driver ignores O_NONBLOCK for writes and poll() always reports the node writable, and a
// write the kernel has begun cannot be withdrawn. So WriteReport's time-out does not bound a
// write here, and a report the kernel takes late still counts as written. What bounds it:
// - a USB device that takes no report: the USB core ends the write after its control
//   time-out of 5 s (ETIMEDOUT), and WriteReport gives 0;
// - an unplug: the pending write fails at once, and WriteReport gives 0;
// - a device that takes reports slowly: each write lasts as long as the device takes.
// A stalled device therefore holds the writing thread (and the link's lock with it) for
// about 5 s per report, not for the 500 ms the framing asks for; the framing gives up a
// request at its first failed report, so one stalled request costs about 5 s.
