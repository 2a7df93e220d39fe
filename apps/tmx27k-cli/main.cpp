#include "Cli.h"

int main(int argc, char **argv)
{
    cliutil::Output out(1); // standard output
    cliutil::Output err(2); // standard error
    cli::Cli tool(out, err);
    const int code = tool.run(cliutil::argumentList(argc, argv));
    out.flush();
    err.flush();
    return code;
}
