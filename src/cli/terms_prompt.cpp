/*
 * Prints the terms of use page by page, then asks a yes/no question on the same standard input; a
 * refusal or the end of input is recorded as a failure and returned as false.
 */
#include "cli/terms_prompt.h"

#include <iostream>
#include <sstream>
#include <string>

#include "cli/prompt.h"
#include "cli/terminal_size.h"
#include "cli/terms_text.h"
#include "cli/text_wrap.h"
#include "texts/language.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

// When longer than the screen, a screenful at a time: Enter shows more, q stops reading.
void ShowTerms() {
    std::cout << Text(text::kLicenseCaption) << "\n\n";
    const TerminalSize size = StdoutIsTerminal() ? SizeOfTerminal(stdout) : TerminalSize{};
    const std::string terms = WrapText(TermsOfUse(CurrentLanguage()), size.columns);
    if (size.rows < 3) {
        std::cout << terms << std::endl;
        return;
    }
    std::istringstream lines(terms);
    // The caption and the blank line after it count towards the first page. With 25 rows, the
    // prompt comes after 22 lines of terms, then after every further 24.
    int shown = 2;
    for (std::string line; std::getline(lines, line);) {
        if (shown == size.rows - 1) {
            std::cout << Text(text::kMorePrompt) << ' ' << std::flush;
            std::string answer;
            // Ends only the reading: AcceptTerms still asks its question afterwards.
            if (!std::getline(std::cin, answer) || answer.find_first_of("qQ") != std::string::npos) break;
            shown = 0;
        }
        std::cout << line << '\n';
        ++shown;
    }
    std::cout << std::endl;
}

}  // namespace

bool AcceptTerms(FailureLog& failures) {
    ShowTerms();
    switch (AskYesNo(std::cin, std::cout, Text(text::kAcceptTermsQuestion))) {
    case Answer::Yes: return true;
    case Answer::No: failures.Fail({text::kTermsDeclined}); return false;
    case Answer::EndOfInput: failures.Fail({text::kTermsUnanswered}); return false;
    }
    return false;
}

}  // namespace corvale::cli
