/*
 * Passes the arguments, the optional SECRET variable and the standard streams to RunWatermark; an
 * escaping std::exception becomes one line on stderr and exit status 1.
 */
#include "watermark/watermark_app.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    try {
        // The minimum copes with an argc of 0, where there is no program name to skip.
        const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
        std::optional<std::string> secret;
        if (const char* value = std::getenv("SECRET"))
            secret = value;
        return watermark::RunWatermark(arguments, secret, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "watermark: " << error.what() << std::endl;
        return 1;
    }
}
