#pragma once

// Numbers of the program's resources and of the controls in its dialog templates. Plain
// macros, because the resource compiler reads this header as well as the C++ code.

// Resources
#define IDD_ABOUT 100
#define IDR_APP_ICON 128
#define IDR_AGREEMENT 130
#define IDR_PACKAGE 131
#define IDD_MAIN 200
#define IDD_LICENSE 201
#define IDD_PROGRESS 202

// Resource type of the agreement texts (RT_HTML): plain UTF-16 text in spite of the name.
#define RES_TYPE_AGREEMENT 23

// Controls
#define IDC_HEADING 1000
#define IDC_AGREEMENT_TEXT 1001
#define IDC_ACCEPT 1002
#define IDC_DECLINE 1003
#define IDC_STATUS 1004
#define IDC_START 1005
#define IDC_CLOSE 1006
#define IDC_PROGRESS_BAR 1007
#define IDC_ABOUT_ICON 1008
#define IDC_DEVICE_TEMPLATE 1009
#define IDC_PACKAGE_TEMPLATE 1010
#define IDC_VERSION_LINE 1015
#define IDC_CURRENT_LABEL 1019
#define IDC_UPDATED_LABEL 1020

// System menu entry that opens the about box.
#define IDM_ABOUTBOX 0x0010
