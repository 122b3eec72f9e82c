#pragma once

namespace rfb {

// Hooks through which the encoder that owns a tile coder follows its
// progress through a rectangle (ZRLE uses them to place flush points). The
// defaults do nothing and want every tile written.
class XrleCallback {
 public:
  virtual ~XrleCallback();
  virtual void startRow();
  virtual void startTile();
  // False skips writing the tile that was just analysed.
  virtual bool wantTile();
  virtual void endTile();
  virtual void endRow();
};

}  // namespace rfb
