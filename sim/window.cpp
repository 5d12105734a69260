#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cli.h"
#include "screenshot.h"

namespace sim {

namespace {
constexpr int kScale = 2;
constexpr vmcu::Time kFrame = 40 * vmcu::kMs;  // 25 frames a second
}  // namespace

bool run_window(Board& board, vmcu::Time stop_at, std::string& error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_Window* window = SDL_CreateWindow("Orvalis", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * kScale,
                                        240 * kScale, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, 320, 240) : nullptr;
  if (!texture) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return false;
  }
  const Uint64 start = SDL_GetTicks64();
  const vmcu::Time virtual_start = board.now();
  bool open = true;
  while (open && board.now() < stop_at && !board.mcu().stop_requested()) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      // The mouse is the stylus: the left button presses, dragging moves it.
      auto at = [](int wx, int wy) {
        return std::pair{std::clamp(wx / kScale, 0, 319), std::clamp(wy / kScale, 0, 239)};
      };
      if (e.type == SDL_QUIT) {
        open = false;
      } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
        const auto [x, y] = at(e.button.x, e.button.y);
        board.touch_panel().press(x, y);
      } else if (e.type == SDL_MOUSEMOTION && (e.motion.state & SDL_BUTTON_LMASK)) {
        const auto [x, y] = at(e.motion.x, e.motion.y);
        board.touch_panel().move(x, y);
      } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
        board.touch_panel().release();
      }
      // P pulls the plug: the power comes back a moment later.
      if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_p && board.powered())
        board.schedule_power(PowerEvent{board.now(), PowerEvent::Kind::Cycle, kPowerCycleOff});
    }
    board.run_until(std::min(stop_at, board.now() + kFrame));
    // As bright as the backlight's duty makes the screen.
    const std::vector<uint8_t> rgb = lit_rgb888(board.panel(), board.backlight().duty());
    SDL_UpdateTexture(texture, nullptr, rgb.data(), 320 * 3);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    // Keep virtual time in step with the wall clock.
    const Uint64 due = start + (board.now() - virtual_start) / vmcu::kMs;
    const Uint64 now = SDL_GetTicks64();
    if (due > now) SDL_Delay(static_cast<Uint32>(due - now));
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return true;
}

}  // namespace sim
