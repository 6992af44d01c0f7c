#include "cli/Arguments.h"

namespace kelvarin {

namespace {

// "--name=value" or "--name value"; false when the option is not `name`.
bool takeValue(const std::string& arg, const std::string& name, int argc, char** argv, int& i,
               std::string& value, std::string& error) {
    if (arg == name) {
        if (i + 1 >= argc) {
            error = "option '" + name + "' needs a value";
            return true;
        }
        value = argv[++i];
        return true;
    }
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

JobArguments parseJobArguments(int argc, char** argv, int first, bool allowOutput) {
    JobArguments parsed;
    for (int i = first; i < argc && parsed.error.empty(); ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (takeValue(arg, "--port", argc, argv, i, value, parsed.error) ||
            takeValue(arg, "-p", argc, argv, i, value, parsed.error)) {
            if (!parsed.error.empty()) {
                break;
            }
            parsed.port = parsePortArgument(value);
            if (!parsed.port) {
                parsed.error = "invalid port '" + value + "' (use 1-5, COMn or a device path)";
            }
        } else if (allowOutput && (takeValue(arg, "--output", argc, argv, i, value, parsed.error) ||
                                   takeValue(arg, "-o", argc, argv, i, value, parsed.error))) {
            parsed.output = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            parsed.error = "unknown option '" + arg + "'";
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

}  // namespace kelvarin
