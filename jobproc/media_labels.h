// Media labels in the job programs: what the media driver and autoloader
// libraries report about a medium, turned into a MEDIA_LABEL
// (jobnet/media_label.h), and whether a found label corresponds to a wanted
// one.
//
// Texts are copied into cleared fields with the bounded multibyte append
// (7 characters of class tag, 44 of name).
//
// Threads: as the drives and loaders they read (the job's main thread).
#pragma once

#include <cstdint>

#include "jobnet/media_label.h"

struct MEDIA_DRIVE;
struct MEDIA_VOLUME;
struct LOADER_ELEMENT;

// A stored label text: brace form ('{' first, '}' seventh) keeps its class
// and the rest as name ({_TPA_} with a name other than "FOREIGN" becomes
// {XPORT}); otherwise the class is {SIDF_} for format kind 1, else {UNKWN},
// and the whole text is the name.
void MUM_LabelFromText(MEDIA_LABEL* label, const char* text, std::uint32_t format_kind);
// A blank medium: {BLANK} for kind 0, {SIDBL} for kind 1, else {UNKWN}.
void MUM_LabelForBlank(MEDIA_LABEL* label, std::uint32_t format_kind);
// The label of an opened medium (its error, if any, is dropped).
void MUM_ClassifyDriveMedium(MEDIA_LABEL* label, MEDIA_VOLUME* medium);
// The label of the medium in a drive; false when no medium opens.
bool MUM_LabelOfDrive(MEDIA_LABEL* label, MEDIA_DRIVE* drive);
// The label of the medium in a loader element.
void MUM_ClassifyElement(MEDIA_LABEL* label, const LOADER_ELEMENT* element);
bool MUM_LabelsCorrespond(const MEDIA_LABEL* wanted, const MEDIA_LABEL* found);
