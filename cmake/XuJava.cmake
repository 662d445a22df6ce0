# The Java VM that the script engine's Java dialect is built and tested
# against: OpenJDK 17 (openjdk-17-jdk-headless), whose jni.h the engine
# compiles with and whose libjvm the Java tests start.
if(NOT DEFINED ENV{JAVA_HOME} AND EXISTS /usr/lib/jvm/java-17-openjdk-amd64)
  set(ENV{JAVA_HOME} /usr/lib/jvm/java-17-openjdk-amd64)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
