# The packet builder's run answers --version with the project's version.
target_compile_definitions(${target} PRIVATE TOV_VERSION="${PROJECT_VERSION}")
