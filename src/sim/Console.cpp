/*
 * Runs one typed line of the console. It splits the line into words and offers them first to the
 * FaultInjector; only a verb the injector does not claim reaches the console's own commands, which
 * act on the ModuleModel. Every command answers with an Answer: ok, text to print, and flags
 * telling the caller to stop or to send a flood. A bad argument gets a usage line with ok false
 * and changes nothing.
 */
#include "sim/Console.h"

#include "device/RegisterMap.h"
#include "sim/FaultInjector.h"
#include "sim/ModuleModel.h"

#include <cmath>

namespace sim {

// The help joins the console's own lines, the injector's lines and the read-write register names
// from the map. The names are read at each call, so a new read-write register appears here without
// editing this list.
Words Console::help()
{
    Words lines = {
        "help                   this list",
        "status                 registers, line settings and faults",
        "power-cycle            switch the module off and on: stored address, baud",
        "                       rate, stop bits and parity take effect and the 2 s",
        "                       reset window opens again",
        "temperature C          drift around C degrees from now on",
        "sensor-error on|off    report -2048 (sensor failure)",
        "set NAME VALUE         write a register as function 06 would (names below)",
        "ignore-writes on|off   echo writes but store nothing (read-back differs)",
        "quit                   stop the module",
    };
    for (const std::string &line : FaultInjector::commandHelp())
        lines.push_back(line);
    Words names;
    for (const device::Register &r : device::registers())
        if (r.access == device::Access::ReadWrite)
            names.push_back(r.name);
    lines.push_back("registers for set: " + join(names, " "));
    return lines;
}

Console::Answer Console::execute(const std::string &line)
{
    const Words words = splitWords(line);
    Answer answer;
    // A blank line gets the default Answer: ok, with empty text.
    if (words.empty())
        return answer;
    const std::string &verb = words.front();
    const std::size_t args = words.size() - 1;
    // fail marks the shared answer as refused and returns a copy of it, so each branch can end
    // with return fail(...).
    auto fail = [&answer](const std::string &text) {
        answer.ok = false;
        answer.text = text;
        return answer;
    };
    // "on" or "off" as the only argument.
    const bool onOff = args == 1 && (words[1] == "on" || words[1] == "off");

    bool ok = false;
    // A verb the injector claims never reaches the branches below, even when its arguments are
    // wrong; the injector then gives its own usage line with ok false.
    if (const std::optional<std::string> text = faults_.command(words, ok)) {
        answer.ok = ok;
        answer.text = *text;
        // floodRequested is set only for an accepted flood. It tells the caller that a flood is
        // waiting in the injector.
        answer.floodRequested = ok && verb == "flood";
        return answer;
    }
    if (verb == "help" && args == 0) {
        answer.text = join(help(), "\n");
    } else if (verb == "status" && args == 0) {
        answer.text = model_.describe() + "\nfaults: " + faults_.describe();
    } else if (verb == "power-cycle" && args == 0) {
        model_.powerCycle();
        // The text reports the settings the module is now running at, after the cycle.
        answer.text = "power-cycled: " + model_.activeComm().describe() + ", reset window open";
    } else if (verb == "temperature") {
        const std::optional<double> celsius = parseReal(wordAt(words, 1));
        // The number is parsed before the argument count is checked, and both are tested together.
        // The ±3000 bound refuses absurd values.
        if (args != 1 || !celsius || *celsius < -3000 || *celsius > 3000)
            return fail("usage: temperature C (for example 25.3)");
        model_.setTemperature(*celsius);
        answer.text = "temperature " + shortReal(*celsius);
    } else if (verb == "sensor-error") {
        if (!onOff)
            return fail("usage: sensor-error on|off");
        model_.setSensorError(words[1] == "on");
        answer.text = "sensor-error " + words[1];
    } else if (verb == "ignore-writes") {
        if (!onOff)
            return fail("usage: ignore-writes on|off");
        model_.setIgnoreWrites(words[1] == "on");
        answer.text = "ignore-writes " + words[1];
    } else if (verb == "set") {
        const device::Register *r = device::findRegister(wordAt(words, 1));
        // Decimal, or hexadecimal with 0x; negative values stand for their 16-bit pattern.
        const std::optional<long long> value = parseNumber(wordAt(words, 2), -32768, 65535);
        if (args != 2 || !r || r->access != device::Access::ReadWrite || !value)
            return fail("usage: set NAME VALUE (see help for the names)");
        // write returns 0 when it stores the value. Any other code is shown as an exception,
        // together with the limits the register accepts.
        if (const std::uint8_t code = model_.write(r->address, static_cast<std::uint16_t>(*value)))
            return fail("refused with exception " + twoDigits(code) + " (it accepts " +
                        device::limitsText(*r, true) + ")");
        // The value is echoed as typed, so 0x10 stays hexadecimal in the answer.
        answer.text =
            r->name + " = " + words[2] + (r->afterRestart ? " (takes effect at a restart)" : "");
    } else if (verb == "quit" && args == 0) {
        answer.quit = true;
        answer.text = "stopping";
    } else {
        // This is also reached by a known verb with the wrong number of arguments, such as "help
        // me".
        return fail("unknown command '" + trimmed(line) + "' (help lists the commands)");
    }
    return answer;
}

} // namespace sim
