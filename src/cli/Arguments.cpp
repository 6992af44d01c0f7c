/*
 * Reads a job command's words into options and plain arguments, then checks them against what the
 * command accepts. The first error ends the reading, and its text is the only sign of failure, so
 * callers must test it before using the rest.
 */
#include "cli/Arguments.h"

namespace kelvarin {

namespace {

// "--name=value" or "--name value"; false when the option is not `name`.
bool takeValue(const std::string& arg, const std::string& name, int argc, char** argv, int& i,
               std::string& value, std::string& error) {
    // True means the option was recognised, even when its value is missing, so the caller has to
    // look at `error` too.
    if (arg == name) {
        if (i + 1 >= argc) {
            error = "option '" + name + "' needs a value";
            return true;
        }
        // Advances the caller's loop index, so the value is not read again as an argument of its
        // own.
        value = argv[++i];
        return true;
    }
    // Matches only at the start: "--port=COM3" gives "COM3", and "--port=" gives an empty value.
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The file count and the port, once the words are read.
std::string shapeError(const JobArguments& parsed, const std::string& command, JobShape shape) {
    if (shape.takesFile && parsed.positional.size() != 1) {
        return command + " takes one HEX file";
    }
    if (!shape.takesFile && !parsed.positional.empty()) {
        return command + " takes no file: '" + parsed.positional.front() + "'";
    }
    if (!shape.takesPort && parsed.port) {
        return command + " takes no port";
    }
    return {};
}

}  // namespace

JobArguments parseJobArguments(int argc, char** argv, JobShape shape) {
    // argv[0] is the program and argv[1] the command, which must be present because shapeError
    // quotes it.
    constexpr int kFirstOption = 2;
    JobArguments parsed;
    for (int i = kFirstOption; i < argc && parsed.error.empty(); ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (takeValue(arg, "--port", argc, argv, i, value, parsed.error) ||
            takeValue(arg, "-p", argc, argv, i, value, parsed.error)) {
            if (!parsed.error.empty()) {
                break;
            }
            // Parsed whatever the shape says, so a command without a port answers "takes no port"
            // and not "unknown option".
            parsed.port = parsePortArgument(value);
            if (!parsed.port) {
                parsed.error = "invalid port '" + value + "' (use 1-5, COMn or a device path)";
            }
        } else if (shape.takesOutput &&
                   (takeValue(arg, "--output", argc, argv, i, value, parsed.error) ||
                    takeValue(arg, "-o", argc, argv, i, value, parsed.error))) {
            parsed.output = value;
        } else if (shape.takesAllowOutside && arg == "--allow-outside") {
            parsed.allowOutside = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            parsed.error = "unknown option '" + arg + "'";
        } else {
            // A lone "-" also lands here, as only longer words count as options.
            parsed.positional.push_back(arg);
        }
    }
    if (parsed.error.empty()) {
        parsed.error = shapeError(parsed, argv[1], shape);
    }
    return parsed;
}

}  // namespace kelvarin
