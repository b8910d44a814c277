# Placeholder: replaced by the template embedding step.
set(TALVEXOR_GENERATED_HEADERS "")
function(talvexor_embed_templates target)
endfunction()
