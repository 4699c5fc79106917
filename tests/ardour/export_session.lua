-- Renders a saved session through Ardour's own export (its master bus, the session's range, its CD
-- format: 16-bit WAV at 44.1 kHz). The test puts its settings in front of this file:
--   SESSION_DIR, SESSION_NAME, RENDER_FOLDER, RENDER_NAME (the file is RENDER_NAME .. ".wav").
--
-- Ardour 7.3's export takes the engine's process lock and then waits for its butler
-- (Session::start_audio_export); a butler still busy with the buffer adjustments that a freshly
-- loaded session queues (Butler::start_thread) waits for that same lock, and neither moves again.
-- ardour7-export starts exporting as soon as the session is loaded and meets that deadlock often;
-- here the engine runs its first cycles, which hand the butler that work, and the butler has them
-- to do it in before the export starts.

local session = load_session (SESSION_DIR, SESSION_NAME)
assert (session, "Ardour could not load the session")
ARDOUR.LuaAPI.wait_for_process_callback (100, 10000)

local export = session:simple_export ()
export:set_folder (RENDER_FOLDER)
export:set_name (RENDER_NAME)
print ("exported " .. tostring (export:run_export ()))
close_session ()
quit ()
