/* What the generated picture table (internal_media.c) expects of its
   surroundings: NULL, STR and countof. */
#ifndef CORVELLA_MEDIA_BASE_H
#define CORVELLA_MEDIA_BASE_H

#include <stddef.h>

#define STR(s) #s
#define countof(a) (sizeof(a) / sizeof((a)[0]))

#endif
