#include "Cli.h"

#ifdef _WIN32
#include <windows.h>
// CommandLineToArgvW lives in shell32, and is declared there.
#include <shellapi.h>
#endif

#include <cwchar>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
// The command line as the user typed it. main()'s argv went through the ANSI code page, which
// turns "Résumé-报告.csv" into "R?sum?-??.csv" and the full-width "ＣＯＭ３" into "COM3" (a
// best-fit match): read it as UTF-16 and make it UTF-8 once, the one encoding inside the program.
std::vector<std::string> utf8Arguments()
{
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i) {
        const int wideLength = static_cast<int>(std::wcslen(wide[i]));
        const int n =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], wideLength, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], wideLength, text.data(), n, nullptr, nullptr);
        arguments.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return arguments;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    cliutil::Output out(1); // standard output
    cliutil::Output err(2); // standard error
    cli::Cli tool(out, err);
#ifdef _WIN32
    (void)argc;
    (void)argv;
    const int code = tool.run(utf8Arguments());
#else
    const int code = tool.run(cliutil::argumentList(argc, argv));
#endif
    out.flush();
    err.flush();
    return code;
}
