# Writes the contact sheet as SVG: one card per picture with its name and
# every rendered variant at its own pixel size, cards flowing in lines.
# rsvg-convert turns it into the PNG. The rendered pictures are referenced
# relative to the sheet (PNG_DIR), as librsvg only loads files below it.
# cmake -DMEDIA_LIST=... -DPNG_DIR=png -DSHEET=.../contact_sheet.svg -P contact_sheet.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/media_list.cmake)
media_read_list(${MEDIA_LIST} rows)

# Raises the variable to the value when the value is greater.
function(raise variable value)
  if(value GREATER ${variable})
    set(${variable} ${value} PARENT_SCOPE)
  endif()
endfunction()

set(sheet_width 1800)
set(margin 16)
set(gap 10)
set(name_height 18)
set(label_height 14)
set(char_width 7)

set(body "")
set(x ${margin})
set(y ${margin})
set(line_height 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 width)
  list(GET fields 2 height)
  list(GET fields 3 variants)
  media_variants(${variants} suffixes percents)

  # The card in its own coordinates: the name above, the variants side by
  # side below it; placed once its size is known.
  string(LENGTH "cvl_${name}" name_length)
  math(EXPR card_width "${name_length} * ${char_width}")
  set(card "<text x=\"0\" y=\"12\" class=\"name\">cvl_${name}</text>\n")
  set(px 0)
  set(strip_height 0)
  foreach(suffix percent IN ZIP_LISTS suffixes percents)
    math(EXPR w "${width} * ${percent} / 100")
    math(EXPR h "${height} * ${percent} / 100")
    if("${suffix}" STREQUAL "")
      set(label "1x")
    else()
      string(SUBSTRING "${suffix}" 1 -1 label)
    endif()
    math(EXPR label_y "${name_height} + ${h} + 11")
    string(APPEND card
      "<rect x=\"${px}\" y=\"${name_height}\" width=\"${w}\" height=\"${h}\" class=\"cell\"/>\n"
      "<image x=\"${px}\" y=\"${name_height}\" width=\"${w}\" height=\"${h}\" "
      "href=\"${PNG_DIR}/cvl_${name}${suffix}.png\"/>\n"
      "<text x=\"${px}\" y=\"${label_y}\" class=\"scale\">${label}</text>\n")
    math(EXPR px "${px} + ${w} + ${gap}")
    raise(strip_height ${h})
  endforeach()
  raise(card_width ${px})
  math(EXPR card_height "${name_height} + ${strip_height} + ${label_height} + ${gap}")

  # Cards flow in lines; a card that does not fit starts the next line.
  math(EXPR right "${x} + ${card_width}")
  if(right GREATER sheet_width AND x GREATER margin)
    set(x ${margin})
    math(EXPR y "${y} + ${line_height} + ${gap}")
    set(line_height 0)
  endif()
  raise(line_height ${card_height})
  string(APPEND body "<g transform=\"translate(${x} ${y})\">\n${card}</g>\n")
  math(EXPR x "${x} + ${card_width} + ${gap} * 3")
endforeach()
math(EXPR sheet_height "${y} + ${line_height} + ${margin}")

file(WRITE ${SHEET}
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"${sheet_width}\" height=\"${sheet_height}\">\n"
  "<style>\n"
  ".name { font: 11px 'DejaVu Sans Mono', monospace; fill: #e8e8e8; }\n"
  ".scale { font: 9px 'DejaVu Sans', sans-serif; fill: #9a9a9a; }\n"
  ".cell { fill: #505050; stroke: #2a2a2a; stroke-width: 1; }\n"
  "</style>\n"
  "<rect width=\"100%\" height=\"100%\" fill=\"#3a3a3a\"/>\n"
  "${body}"
  "</svg>\n")
