-- Opens a saved session and prints what Ardour shows of the instrument's nine values.
-- The test puts SESSION_DIR and SESSION_NAME in front of this file.
local session = load_session (SESSION_DIR, SESSION_NAME)
assert (session, "Ardour could not load the session")
ARDOUR.LuaAPI.wait_for_process_callback (10, 5000)

for route in session:get_routes ():iter () do
	local processor = route:nth_plugin (0)
	if not processor:isnil () then
		local automatable = processor:to_insert ():to_automatable ()
		for parameter in automatable:all_automatable_params ():iter () do
			local control = automatable:automation_control (parameter, false)
			local name = control:name ()
			if name ~= "hidden" and name ~= "Bypass" and name ~= "Program" and not string.find (name, "MIDI CC") then
				print (string.format ("value reloaded %s %.6f", name, control:get_value ()))
			end
		end
	end
end
print ("shown")
close_session ()
quit ()
