#include "tools/page.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dump/publish.hpp"
#include "tools/dataset.hpp"

namespace k4g_tools {

namespace {

std::string html_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal; '<' is escaped so that no text can close the script element.
std::string js_string(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char page_style[] = R"(body { font-family: sans-serif; margin: 1em; color: #222; }
h1 { font-size: 1.2em; }
#controls { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: center; margin-bottom: 1em; }
#controls label { display: flex; gap: 0.5em; align-items: center; }
#view { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
#listing { font-size: 0.8em; background: #f4f4f4; padding: 0.8em; max-height: 80vh; overflow: auto; }
)";

// The page's script: the sliders and the variable choice pick the image; the state lives in the
// address's fragment (#var=2&level=5&time=1), read on load and on change, so that a view can be
// bookmarked or sent on.
const char page_script[] = R"(
const image = document.getElementById("image");
const varChoice = document.getElementById("var");
const levelSlider = document.getElementById("level");
const timeSlider = document.getElementById("time");
const levelText = document.getElementById("level-text");
const timeText = document.getElementById("time-text");

function pad(n) { return String(n).padStart(3, "0"); }

function show() {
  const v = dataset.vars[Number(varChoice.value)];
  levelSlider.max = v.levels.length;
  const level = Math.min(Number(levelSlider.value), v.levels.length);
  const time = Number(timeSlider.value);
  const name = "v" + pad(v.number) + "_t" + pad(time) + "_l" + pad(level) + ".png";
  image.setAttribute("src", name);
  image.setAttribute("alt", v.name + ", level " + level + ", step " + time);
  levelText.textContent = level + " of " + v.levels.length + ": " + v.levels[level - 1];
  timeText.textContent = time + " of " + dataset.times.length + ": " + dataset.times[time - 1];
  const state = "#var=" + v.number + "&level=" + level + "&time=" + time;
  if (location.hash !== state) {
    try { history.replaceState(null, "", state); } catch (e) { /* a page opened from disk */ }
  }
}

// Moves a control to a value and lets it report the move as the user's input would.
function moveTo(control, value, eventName) {
  if (value === null || String(control.value) === String(value)) return;
  control.value = value;
  control.dispatchEvent(new Event(eventName));
}

function readFragment() {
  const wanted = new URLSearchParams(location.hash.slice(1));
  if (wanted.has("var")) {
    const index = dataset.vars.findIndex(v => String(v.number) === wanted.get("var"));
    if (index >= 0) moveTo(varChoice, index, "change");
  }
  moveTo(timeSlider, wanted.get("time"), "input");
  moveTo(levelSlider, wanted.get("level"), "input");
}

varChoice.addEventListener("change", show);
levelSlider.addEventListener("input", show);
timeSlider.addEventListener("input", show);
window.addEventListener("hashchange", readFragment);
readFragment();
show();
)";

}  // namespace

std::string page_image_name(int var, int time, int level) {
  char name[48];
  std::snprintf(name, sizeof name, "v%03d_t%03d_l%03d.png", var + 1, time + 1, level + 1);
  return name;
}

std::string write_page(const std::string &dir, const std::string &title, const k4gstruct &v,
                       const std::vector<page_variable> &vars, const std::string &listing) {
  std::ostringstream data;
  data << "const dataset = {\n  vars: [\n";
  for (const page_variable &pv : vars) {
    const std::string name = field_text(v.VarName[pv.var], sizeof v.VarName[pv.var]);
    data << "    {number: " << pv.var + 1 << ", name: " << js_string(name) << ", levels: [";
    for (size_t l = 0; l < pv.levels.size(); ++l) {
      data << (l ? ", " : "") << js_string(pv.levels[l]);
    }
    data << "]},\n";
  }
  data << "  ],\n  times: [";
  for (int t = 0; t < v.NumTimes && t < K4G_MAX_TIMES; ++t) {
    data << (t ? ", " : "") << js_string(step_stamp(v, t));
  }
  data << "],\n};\n";

  std::ostringstream html;
  html << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<title>" << html_escape(title) << "</title>\n<style>\n"
       << page_style << "</style>\n</head>\n<body>\n<h1>" << html_escape(title) << "</h1>\n"
       << "<div id=\"controls\">\n<label>Variable <select id=\"var\">\n";
  for (size_t i = 0; i < vars.size(); ++i) {
    const int var = vars[i].var;
    html << "<option value=\"" << i << "\">"
         << html_escape(field_text(v.VarName[var], sizeof v.VarName[var])) << "</option>\n";
  }
  const size_t levels = vars.empty() ? 1 : vars.front().levels.size();
  html << "</select></label>\n"
       << "<label>Level <input type=\"range\" id=\"level\" min=\"1\" max=\"" << levels
       << "\" value=\"1\"> <span id=\"level-text\"></span></label>\n"
       << "<label>Time <input type=\"range\" id=\"time\" min=\"1\" max=\""
       << std::max(v.NumTimes, 1) << "\" value=\"1\"> <span id=\"time-text\"></span></label>\n"
       << "</div>\n<div id=\"view\">\n<img id=\"image\" src=\""
       << (vars.empty() ? "" : page_image_name(vars.front().var, 0, 0)) << "\" alt=\"\">\n"
       << "<pre id=\"listing\">" << html_escape(listing) << "</pre>\n</div>\n<script>\n"
       << data.str() << page_script << "</script>\n</body>\n</html>\n";

  return k4gdump::publish_bytes((std::filesystem::path(dir) / "index.html").string(), html.str());
}

}  // namespace k4g_tools
