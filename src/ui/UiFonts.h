#pragma once

class QWidget;

// The window's captions are set in "宋体" (SimSun). Where that face is not installed, Qt is told
// to use an installed Song-style CJK face instead, at the same sizes, so the Chinese captions
// render instead of empty boxes. Safe to call more than once.
void registerFontSubstitutions();

// Point sizes with a fraction (10.5, 14.25, 27.75) cannot be written as font sizes in the form
// file, which stores whole points; the form carries them as the dynamic property "pointSizeF" of
// each control, applied here.
void applyFractionalFonts(QWidget *window);
