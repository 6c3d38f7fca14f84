// A source tree for the picture-name check: one listed picture, one that
// has no source.
static const char *const listed = "cvl_arrow_down.png";
static const char *const variant = "cvl_arrow_down@2x.png";
static const char *const unknown = "cvl_not_drawn_yet.png";
