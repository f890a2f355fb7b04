/*
 * Builds a row of static controls that copy the template's size, style and font, and shows, hides
 * or destroys them together. Create measures the template in dialog coordinates and works its way
 * to the right from there.
 */
#include "ui/version_cells.h"

#include "ui/dialog.h"

namespace corvale::ui {

namespace {

RECT ClientRectOf(HWND dialog, HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    // A RECT is two points, so one call turns both corners from screen into dialog coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

}  // namespace

VersionCellRow::~VersionCellRow() { Destroy(); }

void VersionCellRow::Create(HWND dialog, int templateId, const ControlIds& ids) {
    HWND templ = GetDlgItem(dialog, templateId);
    if (templ == nullptr || Exists()) return;
    RECT rect = ClientRectOf(dialog, templ);
    const LONG style = GetWindowLongW(templ, GWL_STYLE);
    // A template from x = 20 to x = 60 gives a step of 50, so the cells start at 20, 70, 120 and
    // so on.
    const LONG step = rect.right - rect.left + 10;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(templ, WM_GETFONT, 0, 0));
    for (int k = 0; k < kCellCount; ++k) {
        HWND cell = CreateWindowExW(0, L"STATIC", L"", static_cast<DWORD>(style), rect.left,
                                    rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                    dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ids[k])),
                                    ProgramInstance(), nullptr);
        cells_[k] = cell;
        // A cell that fails leaves rect unmoved, so the next one takes its place.
        if (cell == nullptr) continue;
        // Cells created after the dialog do not get its font by themselves.
        if (font != nullptr) SendMessageW(cell, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        rect = ClientRectOf(dialog, cell);
        OffsetRect(&rect, step, 0);
    }
    ShowWindow(templ, SW_HIDE);
}

void VersionCellRow::Destroy() {
    for (HWND& cell : cells_) {
        // The dialog destroys its child windows with itself, so a stored handle may already be
        // dead. Clearing it lets Create build the row again.
        if (cell != nullptr && IsWindow(cell)) DestroyWindow(cell);
        cell = nullptr;
    }
}

void VersionCellRow::ShowAll(bool show) const {
    for (HWND cell : cells_) {
        if (cell != nullptr) ShowWindow(cell, show ? SW_SHOW : SW_HIDE);
    }
}

}  // namespace corvale::ui
