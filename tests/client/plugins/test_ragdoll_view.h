// What the test ragdoll plug-in's view hooks saw, read by in-process tests.
#pragma once

#include <string>

struct testdoll_view_calls_t {
    // "begin", "ents_begin", "ents_added", "ents_end", "sort", "end", "skin", "packet" and
    // "override" in call order, space-separated
    std::string log;
    int sort_count, sort_size;
    int (*compare)(const void*, const void*);
    double end_seconds;
    const void* end_entities;
    int end_count;
    int entities_frame;          // OnEntitiesBegin's server frame and seconds
    double entities_seconds;
    int skin_slot;               // OnPlayerSkin's slot, folder and alternative head ("" for none)
    std::string skin_folder, skin_alt_head;
    int override_entity;         // OverrideView's entity, and what it answers
    int override_answer;
    float override_focus[3];
};
