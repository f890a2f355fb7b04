/*
 * A table of the wordings the text tests expect, keyed by the number handed to LoadText.
 * texts_test.cpp sets each language in turn, walks every row and compares LoadText's answer with
 * the matching wording. The comparison is exact, so leading spaces, the & of a mnemonic and each
 * \r\n count.
 */
#pragma once

// Every text the user can see, written out independently of resources/texts.tsv, so that a
// typing error in either shows up as a difference.
namespace corvale::test {

// The order of the wordings is fixed: texts_test picks them by language index, 0 for English, 1
// for Japanese and 2 for Chinese, and falls back to 0 for index 3.
struct ExpectedText {
    // The number without a language's offset: 501 in every language, not 10501 for Japanese.
    int base;
    const wchar_t* wording[3];  // English, Japanese, Simplified Chinese
};

// Texts 502, 503 and 504 joined read "Corvale FW-Updater", the title that texts_test expects from
// BuildTitle, so the space at the start of 503 matters.
inline constexpr ExpectedText kExpectedTexts[] = {
    {501, {L"&About Corvale FW-Updater", L"Corvale FW-Updaterについて(&A)", L"关于 Corvale FW-Updater(&A)"}},
    {502, {L"Corvale", L"Corvale", L"Corvale"}},
    {503, {L" FW-", L" FW-", L" FW-"}},
    {504, {L"Updater", L"Updater", L"Updater"}},
    {505, {L"Corvale Firmware updating...", L"Corvale ファームウェア アップデート中...", L"Corvale 固件正在更新..."}},
    {506, {L"Corvale Licensing Agreement", L"Corvale 使用許諾規約", L"Corvale 许可协议"}},
    {507, {L"About Corvale FW-Updater", L"Corvale FW-Updaterについて", L"关于 Corvale FW-Updater"}},
    {599, {L"OK", L"OK", L"确定"}},
    {600, {L"Close", L"閉じる", L"关闭"}},
    {601, {L"Cancel", L"キャンセル", L"取消"}},
    {602, {L"Accept all terms of the license agreement", L"使用許諾規約の全条項に同意します", L"接受许可协议的所有条款"}},
    {603, {L"Don't accept the license agreement", L"使用許諾規約の条項に同意しません", L"不接受许可协议"}},
    {604, {L"Corvale Firmware will be updated.", L"Corvaleのファームウエアを更新します。", L"Corvale 的固件将更新。"}},
    {605, {L"Current version", L"現在のバージョン", L"当前版本"}},
    {606, {L"Updated version", L"更新後のバージョン", L"更新后的版本"}},
    {607, {L"&Start", L"開始(&S)", L"开始(&S)"}},
    {4000, {L"After closing all applications using Corvale, press the \"Start\" button.", L"Corvaleを使用している全てのアプリケーションを終了してから、「開始」ボタンを押してください。", L"关闭使用 Corvale 的所有应用程序后，按“开始”按钮。"}},
    {4001, {L"Connect Corvale to USB port.", L"USBポートにCorvaleを接続してください。", L"将 Corvale 连接到 USB 端口。"}},
    {4002, {L"!!! DON'T DISCONNECT THE Corvale FROM THE USB PORT !!!", L"!!! USBポートからCorvaleを抜かないでください !!!", L"!!! 不要断开 Corvale 与 USB 端口的连接 !!!"}},
    {4003, {L"No update needed. \r\n\r\nStart update?", L"更新の必要はありません。\r\n\r\n更新しますか？", L"无需更新。\r\n\r\n开始更新？"}},
    {4004, {L"Updating...", L"書き込み中...", L"正在更新..."}},
    {4005, {L"Firmware has been updated.", L"ファームウェアの書き込みが正常に終了しました。", L"固件已更新。"}},
    {4006, {L"Failed to update firmware.", L"ファームウェアの書き込みに失敗しました。", L"固件更新失败。"}},
    {5000, {L"Corvale FW-Updater is already running.", L"Corvale FW-Updaterは既に起動しています。", L"Corvale FW-Updater 已经运行。"}},
    {5001, {L"Cannot find Corvale.\r\nCheck your connection and try again.", L"Corvaleが見つかりません。\r\n接続を確認してから再度実行してください。", L"找不到 Corvale。\r\n请检查连接并重试。"}},
    {5002, {L"Failed to format the updating firmware.", L"アップデートするファームウェアの初期化に失敗しました。", L"无法格式化更新固件。"}},
};

}  // namespace corvale::test
