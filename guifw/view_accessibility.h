// The owner-drawn line views (tree and tag views) as assistive tools see
// them: the view is a tree or a list whose children are its lines, each
// with the line's text as its name, its place on the screen, and its
// states: current (focused and selected), the tag mark as a check mark
// (partly tagged: a tree item with tagged items below it), expandable and
// expanded or collapsed in a tree, off the page when scrolled away.
//
// ZQ_InstallViewAccessibility puts the interfaces' factory in place once
// (every line view calls it as it is made); ZQ_NotifyCurrentLine tells the
// tools that the current line or its marks changed.
//
// Threads: the user-interface thread only.
#pragma once

class ZQBaseScrollView;

void ZQ_InstallViewAccessibility();
void ZQ_NotifyCurrentLine(ZQBaseScrollView* view);
