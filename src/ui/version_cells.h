#pragma once

#include <windows.h>

#include <array>

// One row of six version cells, built at run time from a template control of the main
// dialog: cell 0 covers the template, each further cell sits one cell width plus 10 pixels
// to the right of the one before. The template is hidden once the row exists.
namespace corvale::ui {

class VersionCellRow {
public:
    static constexpr int kCellCount = 6;
    using ControlIds = std::array<int, kCellCount>;

    VersionCellRow() = default;
    VersionCellRow(const VersionCellRow&) = delete;
    VersionCellRow& operator=(const VersionCellRow&) = delete;
    ~VersionCellRow();

    // Nothing when the template does not exist or the row was already built.
    void Create(HWND dialog, int templateId, const ControlIds& ids);
    void Destroy();

    HWND Cell(int index) const { return cells_[index]; }
    bool Exists() const { return cells_[0] != nullptr; }
    void ShowAll(bool show) const;

private:
    std::array<HWND, kCellCount> cells_{};
};

}  // namespace corvale::ui
