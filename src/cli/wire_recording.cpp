/*
 * Puts a recorder around an existing HID backend and saves its trace to a path, either on request
 * or on destruction.
 */
#include "cli/wire_recording.h"

#include <iostream>

#include "cli/wording.h"
#include "texts/text_ids.h"

namespace corvale::cli {

WireRecording::WireRecording(std::string path, HidBackend& wrapped) : path_(std::move(path)), recorder_(wrapped) {}

WireRecording::~WireRecording() { Save(); }

void WireRecording::Save() const {
    if (!recorder_.SaveTrace(path_)) std::cerr << Text(text::kTraceNotSaved, {path_}) << std::endl;
}

}  // namespace corvale::cli
