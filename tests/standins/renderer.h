// Stand-ins of the renderer's images and atlas locks and of the widget
// toolkit's metric rule (declared in brush/br_extern.h), for the programs
// that link the brush engine while the renderer does not exist. What they
// were given is kept here for the tests to look at.
#pragma once

#include <stdint.h>

#include <vector>

#include "brush/br_extern.h"

// The bytes that BR_CopyTextureToImage wrote through the atlas lock.
extern uint8_t fake_atlas[256 * 256 * 4];
extern int32_t fake_lock_count;
extern int32_t fake_unlock_count;
// Images uploaded through R_UploadImage, the last one kept.
extern int32_t fake_upload_count;
extern std::vector<uint8_t> fake_upload_pixels;
extern int32_t fake_upload_width;
extern int32_t fake_upload_height;
