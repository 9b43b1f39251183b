// The output profiles in one include: the format catalogue and list (Catalogue.h), the pick-list
// model of a combo box (PickList.h), the settings state and the profile actions on it
// (Settings.h), the shared item lists (SharedLists.h), the job builders (JobBuilders.h) and the
// helpers for front ends that choose a format and settings by name (JobSettings.h).
//
// Plain C++ without Qt or FFmpeg. Everything is either constant data or works on state the caller
// owns and passes in; nothing here keeps state of its own.
#pragma once

#include "profiles/Catalogue.h"
#include "profiles/JobBuilders.h"
#include "profiles/JobSettings.h"
#include "profiles/PickList.h"
#include "profiles/Settings.h"
#include "profiles/SharedLists.h"
