// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The colours the Wayland tests show over the whole output, and the colour of the middle of each
// recorded picture, read back with ffmpeg.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Command.h"

namespace screencolours {

struct Colour {
    int red = 0, green = 0, blue = 0;
    const char* name = "";
};
// The colours in the order a test shows them, each over the whole output in one buffer: a picture that
// matches none is a torn or damaged copy.
inline const Colour kColours[] = {
    {0, 0, 0, "black"}, {255, 0, 0, "red"}, {0, 255, 0, "green"}, {0, 0, 255, "blue"}};

inline int matchColour(int r, int g, int b) {
    for (size_t i = 0; i < std::size(kColours); ++i) {
        const Colour& c = kColours[i];
        if (std::abs(r - c.red) < 40 && std::abs(g - c.green) < 40 && std::abs(b - c.blue) < 40)
            return static_cast<int>(i);
    }
    return -1;
}

inline std::string hex(const Colour& c) {
    char text[8];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}

struct Rgb {
    int red = 0, green = 0, blue = 0;
};

// Each picture's position and the mean colour of the 4 x 4 pixels whose top-left pixel is at (x, y); the
// middle 16 x 16 where x is negative.
inline std::vector<std::pair<int64_t, Rgb>> pictureColours(const std::string& file,
                                                           const std::string& scratch, int x = -1,
                                                           int y = -1) {
    const std::string raw = scratch + "/area.rgb";
    const std::string crop =
        x < 0 ? "crop=16:16:(iw-16)/2:(ih-16)/2" : "crop=4:4:" + std::to_string(x) + ":" + std::to_string(y);
    const std::string log = testsupport::run({"ffmpeg", "-nostdin", "-y", "-v", "info", "-i", file, "-vf",
                                              crop + ",scale=1:1,showinfo", "-fps_mode", "passthrough", "-f",
                                              "rawvideo", "-pix_fmt", "rgb24", raw},
                                             testsupport::CommandOptions().mergeErrors())
                                .out;
    std::vector<int64_t> positions;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" pts:");
        if (line.find("Parsed_showinfo") != std::string::npos && at != std::string::npos)
            positions.push_back(std::stoll(line.substr(at + 5)));
    }
    std::ifstream pixels(raw, std::ios::binary);
    std::vector<std::pair<int64_t, Rgb>> colours;
    for (int64_t position : positions) {
        unsigned char rgb[3];
        if (!pixels.read(reinterpret_cast<char*>(rgb), 3)) break;
        colours.push_back({position, Rgb{rgb[0], rgb[1], rgb[2]}});
    }
    std::remove(raw.c_str());
    return colours;
}

// Each picture's position and the colour index of the middle of the screen (-1: none of kColours).
inline std::vector<std::pair<int64_t, int>> middleColours(const std::string& file,
                                                          const std::string& scratch) {
    std::vector<std::pair<int64_t, int>> colours;
    for (const auto& [position, rgb] : pictureColours(file, scratch))
        colours.emplace_back(position, matchColour(rgb.red, rgb.green, rgb.blue));
    return colours;
}

}  // namespace screencolours
