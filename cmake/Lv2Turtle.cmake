# Run after the framework's helper has written the LV2 bundle's turtle files (cmake -P, with
# BUNDLE set). JUCE 7.0.5 writes a few statements the LV2 schemas reject; this corrects exactly
# those and stops the build if the helper's output no longer looks as expected.

function(edit_turtle file)
    file(READ "${BUNDLE}/${file}" text)
    set(edited "${text}")
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 1 ${last} 2)
        math(EXPR replacement_index "${index} + 1")
        set(wrong "${ARGV${index}}")
        set(right "${ARGV${replacement_index}}")
        string(FIND "${edited}" "${wrong}" found)
        if(found EQUAL -1)
            message(FATAL_ERROR "${file}: the framework's turtle changed; expected to find:\n${wrong}")
        endif()
        string(REPLACE "${wrong}" "${right}" edited "${edited}")
    endforeach()
    file(WRITE "${BUNDLE}/${file}" "${edited}")
endfunction()

set(tab "\t")

# With no vendor web site or e-mail the helper writes empty IRIs, which resolve to the file itself
# and show up in hosts as the author's address. The plug-in is a doap:Project, which its doap
# properties need said outright.
edit_turtle(dsp.ttl
    "${tab}${tab}foaf:homepage <> ;\n${tab}${tab}foaf:mbox <> ;\n" ""
    "${tab}a lv2:InstrumentPlugin ;\n" "${tab}a lv2:InstrumentPlugin , doap:Project ;\n")

# noUserResize is a feature and the options interface is extension data, not the other way round.
edit_turtle(ui.ttl
    "${tab}${tab}opts:interface ,\n${tab}${tab}ui:noUserResize ,\n" "${tab}${tab}opts:interface ,\n"
    "${tab}${tab}ui:noUserResize ,\n${tab}${tab}opts:interface ,\n${tab}${tab}opts:options ;" "${tab}${tab}ui:noUserResize ,\n${tab}${tab}opts:options ;")

# The presets name a program by a property of the plug-in's own, which the bundle must define.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "zevev:Program> a" defined)
if(defined EQUAL -1)
    string(REGEX MATCH "<[^>]*:Program>" program_property "${manifest}")
    if(NOT program_property)
        message(FATAL_ERROR "manifest.ttl: the framework's presets no longer name a program property")
    endif()
    file(APPEND "${BUNDLE}/manifest.ttl"
        "${program_property} a <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
        "${tab}rdfs:label \"program\" ;\n"
        "${tab}rdfs:comment \"Index of the factory preset a preset recalls.\" ;\n"
        "${tab}rdfs:range xsd:int .\n")
endif()
