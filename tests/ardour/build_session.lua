-- Builds a session as a musician would, on Ardour's dummy backend: a MIDI track with the instrument,
-- each factory program chosen from Ardour's preset list in turn, one parameter moved, a chord
-- recorded, saved. After each step it prints what Ardour shows of the instrument's nine values.
-- The test puts its settings in front of this file:
--   SESSION_DIR, SESSION_NAME, PLUGIN, PLUGIN_TYPE, PRESETS (labels, in the order to choose them),
--   EDITED (the name of the control to move), EDITED_VALUE, FOLLOWS_PRESETS (whether Ardour's
--   controls show a preset's values, so that each step waits until they have moved).

local function wait_cycles (cycles)
	ARDOUR.LuaAPI.wait_for_process_callback (cycles, 5000)
end

-- The instrument's nine controls, in Ardour's order, as (name, control) pairs.
local function controls (insert)
	local found = {}
	local automatable = insert:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		local name = control:name ()
		if name ~= "hidden" and name ~= "Bypass" and name ~= "Program" and not string.find (name, "MIDI CC") then
			table.insert (found, { name = name, control = control })
		end
	end
	return found
end

local function show (step, insert)
	for _, c in ipairs (controls (insert)) do
		print (string.format ("value %s %s %.6f", step, c.name, c.control:get_value ()))
	end
end

local function value_of (insert, name)
	for _, c in ipairs (controls (insert)) do
		if c.name == name then return c.control:get_value () end
	end
	return nil
end

local session = create_session (SESSION_DIR, SESSION_NAME, 48000)
assert (session, "Ardour could not create the session")

local info = ARDOUR.LuaAPI.new_plugin_info (PLUGIN, PLUGIN_TYPE)
assert (not info:isnil (), "the instrument is not in Ardour's plug-in list")

local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                       ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                       true, info, nil, nil, 1, "Zevev",
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local route = tracks:front ()
local processor = route:nth_plugin (0)
assert (not processor:isnil (), "the track has no instrument")
local insert = processor:to_insert ()
local plugin = insert:plugin (0)
wait_cycles (10)
show ("added", insert)

local density_name = controls (insert)[1].name
for _, label in ipairs (PRESETS) do
	local before = value_of (insert, density_name)
	local preset = plugin:preset_by_label (label)
	assert (preset, "Ardour lists no preset " .. label)
	print ("preset " .. label .. " " .. tostring (plugin:load_preset (preset)))
	-- The plug-in asks Ardour to re-read its values once the preset call has returned.
	if FOLLOWS_PRESETS then
		for _ = 1, 200 do
			if value_of (insert, density_name) ~= before then break end
			wait_cycles (1)
		end
	else
		wait_cycles (10)
	end
	show (label, insert)
end

for _, c in ipairs (controls (insert)) do
	if c.name == EDITED then
		c.control:set_value (EDITED_VALUE, PBD.GroupControlDisposition.NoGroup)
	end
end
wait_cycles (10)
show ("edited", insert)

-- A chord, recorded as a musician plays it on Ardour's virtual keyboard, so the export has notes to
-- play. (Events written straight into a track are never recorded.)
local track = route:to_track ()
local keyboard = AudioEngine:get_port_by_name ("x-virtual-keyboard")
assert (not keyboard:isnil (), "Ardour has no virtual keyboard port")
local track_input = route:input ():midi (0)
track_input:disconnect_all ()
assert (keyboard:connect (track_input:name ()) == 0, "the virtual keyboard cannot reach the track")
local keyboard_out = keyboard:to_asyncmidiport ()
local function send (bytes)
	local message = C.ByteVector ()
	message:add (bytes)
	keyboard_out:write (message:to_array (), message:size (), 0)
end

track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
session:maybe_enable_record (false)
session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 500 do
	if session:actively_recording () then break end
	wait_cycles (1)
end
assert (session:actively_recording (), "Ardour did not start recording")
wait_cycles (10)
for _, note in ipairs ({ 60, 64, 67 }) do send ({ 0x90, note, 100 }) end
wait_cycles (60)
for _, note in ipairs ({ 60, 64, 67 }) do send ({ 0x80, note, 0 }) end
wait_cycles (60)
session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 500 do
	if not session:transport_rolling () then break end
	wait_cycles (1)
end
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
wait_cycles (10)

session:save_state ("", false, false, false, false, false)
print ("saved")
close_session ()
quit ()
